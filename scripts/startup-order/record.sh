#!/usr/bin/env bash
# Writes src/app/startup-functions.txt: the browser's own functions in the order it first calls them
# while it starts and shows its first pages. The link lays those out together, ahead of the rest.
# Run it after `make build` when start-up code has changed much: scripts/startup-order/record.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/ostrel}")

if [ -z "${OSTREL_RECORDING:-}" ]; then
  work=$(mktemp -d /tmp/ostrel-startup-order.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cc -O2 -shared -fPIC -o "$work/first-call.so" "$root/scripts/startup-order/first-call.c" -lpthread
  nm --defined-only -n "$bin" | awk '$2 ~ /^[tTwW]$/ {print $1, $3}' >"$work/symbols"
  OSTREL_RECORDING="$work" "$root/scripts/with-display.sh" "$0" "$bin"
  python3 - "$work" "$root/src/app/startup-functions.txt" <<'PY'
import glob, sys
work, target = sys.argv[1], sys.argv[2]
names = {}
for line in open(f"{work}/symbols"):
    offset, name = line.split()
    names.setdefault(int(offset, 16), []).append(name)
seen, order = set(), []
for run in sorted(glob.glob(f"{work}/calls-*")):  # the scenarios in their order, each by first call
    for _, offset in sorted((int(n), int(o, 16)) for n, o in (l.split() for l in open(run))):
        if offset not in seen:
            seen.add(offset)
            order.extend(names.get(offset, []))
if len(seen) < 500:
    sys.exit(f"only {len(seen)} functions were called: the browser did not run as expected")
open(target, "w").write("\n".join(order) + "\n")
print(f"{len(seen)} functions, {len(order)} names: {target}")
PY
  exit 0
fi

# Under the display: one profile, started fresh, then warm, then on the start page, then typing.
work=$OSTREL_RECORDING
mkdir -p "$work/site"
printf '<!doctype html><title>Page</title><body style="height:3000px">Page</body>\n' >"$work/site/page.html"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  port=$(grep -oE 'port [0-9]+' "$work/server.log" | grep -oE '[0-9]+' || true)
  [ -n "$port" ] && break
  sleep 0.1
done
page="http://127.0.0.1:$port/page.html"

record() {  # name, seconds, browser arguments
  local name=$1 seconds=$2
  shift 2
  FIRST_CALL_SYMBOLS="$work/symbols" FIRST_CALL_OUT="$work/calls-$name" FIRST_CALL_AFTER=$((seconds - 1)) \
    FIRST_CALL_EXE="$bin" LD_PRELOAD="$work/first-call.so" "$bin" "$@" >/dev/null 2>&1 &
  local pid=$!
  if [ "$name" = 4-typing ]; then
    sleep 3
    xdotool key ctrl+t
    sleep 0.7
    xdotool type --delay 120 "127.0"
    sleep 0.5
    xdotool key Return
    sleep $((seconds - 4))
  else
    sleep "$seconds"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
record 1-fresh 8 "$page"
record 2-warm 8 "$page"
record 3-start-page 8
record 4-typing 9 "$page"
