#!/usr/bin/env bash
# Builds the extension-reader fuzzers with clang (ASan + UBSan + libFuzzer) and runs each over its
# corpus for the given seconds. New inputs go to a scratch folder, not into the repository's corpus.
set -euo pipefail
SECONDS_EACH=${1:-5}
BUILD=${2:-build-fuzz}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=$(mktemp -d /tmp/ostrel-fuzz-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
if [ ! -f "$BUILD/build.ninja" ]; then
  CXX=clang++ cmake -S "$ROOT/tests/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$SCRATCH/configure.log" 2>&1 \
    || { cat "$SCRATCH/configure.log"; exit 1; }
fi
cmake --build "$BUILD" >"$SCRATCH/build.log" 2>&1 || { cat "$SCRATCH/build.log"; exit 1; }
for name in manifest userscript package; do
  mkdir -p "$SCRATCH/$name"
  echo "fuzz_$name: ${SECONDS_EACH}s"
  TMPDIR="$SCRATCH" "$BUILD/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$SCRATCH/$name" "$ROOT/tests/fuzz/corpus/$name" 2>&1 | grep -E '^(#|stat::number_of_executed_units|==|SUMMARY|.*ERROR)' | tail -4
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
done
