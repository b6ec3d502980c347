#!/usr/bin/env bash
# Regenerates resources/rules/easylistchina.json from the EasyList copy that Debian's
# webext-ublock-origin-chromium package ships. The generated list is committed, so neither the
# build nor the tests need this package; run this by hand to refresh the rules.
#   scripts/build-rules.sh [BUILD_DIR]      (default: build)
set -euo pipefail

cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
PACKAGE=webext-ublock-origin-chromium
OUTPUT=resources/rules/easylistchina.json
# Commit size: past this the generic hiding rules are cut further.
MAX_BYTES=8500000

if ! dpkg-query -W -f='${Status}' "$PACKAGE" 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing $PACKAGE (for its EasyList copy)"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends "$PACKAGE" || {
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "$PACKAGE"
  }
fi

EASYLIST="$(dpkg -L "$PACKAGE" | grep -i '/easylist/easylist\.txt$' | head -n 1)"
if [ -z "$EASYLIST" ] || [ ! -f "$EASYLIST" ]; then
  echo "build-rules: $PACKAGE has no easylist.txt" >&2
  exit 1
fi

if [ ! -f "$BUILD_DIR/build.ninja" ]; then cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null; fi
cmake --build "$BUILD_DIR" --target abp2cb

GENERIC=5000
while :; do
  "$BUILD_DIR/tools/abp2cb" --max-rules 100000 --max-generic-hiding "$GENERIC" "$EASYLIST" "$OUTPUT"
  size=$(stat -c %s "$OUTPUT")
  if [ "$size" -le "$MAX_BYTES" ] || [ "$GENERIC" -eq 0 ]; then break; fi
  GENERIC=$((GENERIC > 1000 ? GENERIC - 1000 : 0))
  echo "build-rules: $size bytes, trying again with $GENERIC generic hiding rules"
done
echo "build-rules: wrote $OUTPUT from $EASYLIST ($(dpkg-query -W -f='${Version}' "$PACKAGE"))"
