#!/usr/bin/env bash
# Runs one test program with its own Xvfb display, a private session bus and temporary
# HOME/XDG folders, so parallel tests never share a display, a keyring or a profile.
set -euo pipefail

scratch=$(mktemp -d /tmp/ostrel-test.XXXXXX)
cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  # A web process may still be writing its shader cache as we leave.
  rm -rf "$scratch" 2>/dev/null || true
}
trap cleanup EXIT

export HOME="$scratch/home"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/data"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_CONFIG_HOME="$scratch/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export LANG=C.UTF-8
export MESA_SHADER_CACHE_DISABLE=true

# Xvfb picks a free display and writes its number to the pipe.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x900x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 display <&"$fd" || { echo "Xvfb did not start"; cat "$scratch/xvfb.log"; exit 1; }
export DISPLAY=":$display"

cat >"$scratch/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch</listen>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session --config-file="$scratch/session.conf" -- "$@"
else
  "$@"
fi
