#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and Xvfb need, only when one is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build make pkgconf ca-certificates
  libwebkitgtk-6.0-dev libgtk-4-dev libsoup-3.0-dev libsecret-1-dev
  nlohmann-json3-dev libarchive-dev libplist-dev libgtest-dev libgmock-dev libbenchmark-dev
  libboost-url1.81-dev libicu-dev libpsl-dev libssl-dev libre2-dev libcpp-httplib-dev libsigc++-3.0-dev libpam0g-dev
  libargon2-dev libsqlite3-dev libcairo2-dev libx11-dev
  # The account service's PostgreSQL storage (libpq), and the server its tests start of their own.
  libpq-dev postgresql
  xvfb xauth libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core fonts-noto-cjk dbus-daemon dbus-x11
  gnome-keyring libsecret-tools xdotool python3 imagemagick desktop-file-utils
  # clang with libFuzzer builds the fuzz targets of the extension readers; the fuzzer and sanitizer
  # runtimes are only a recommendation of clang's, so they are named here.
  clang libclang-rt-14-dev
  # The browser is linked with lld, which lays out its start-up functions together.
  lld
  # The accessibility bus every desktop runs: without it GTK warns at start-up.
  at-spi2-core
  # What the browser loads at run time: image loaders for site icons and pictures (SVG, WebP),
  # media playback in pages, and a Latin-1 locale the tests build to check locale independence.
  librsvg2-common webp-pixbuf-loader gstreamer1.0-gl gstreamer1.0-libav locales
  # The folder menus and pickers name each folder after a "📁"; without a colour emoji face it is a box.
  fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
