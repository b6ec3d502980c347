#!/usr/bin/env bash
# Starts the browser; on a machine without a display it starts one Xvfb screen for it first.
set -euo pipefail
exe="$1"; shift || true
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the browser on a virtual Xvfb display."
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  read -r -t 10 display <&"$fd"
  export DISPLAY=":$display"
  "$exe" "$@"
else
  exec "$exe" "$@"
fi
