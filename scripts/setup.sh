#!/usr/bin/env bash
# Installs every system package and npm dependency the project needs.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  build-essential cmake ninja-build ccache lld pkg-config clang-14 libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop stack
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libgtk-layer-shell-dev
  libayatana-appindicator3-dev libx11-dev libwayland-dev
  # the HUD's participants sign has a glyph only in an emoji font
  fonts-noto-color-emoji
  # audio, rtc, protocols
  libpulse-dev libtgowt-dev libopus-dev libprotobuf-dev protobuf-compiler
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  ca-certificates
  libsecret-1-dev libevdev-dev libsodium-dev minisign libbrotli-dev brotli libspeexdsp-dev xdg-utils
  # test services
  xvfb x11-utils xdotool imagemagick dbus gnome-keyring libsecret-tools openbox
  pulseaudio pulseaudio-utils sox sway grim weston chromium webkit2gtk-driver locales espeak-ng
  # a small virtual machine with a real kernel for the input-device reader
  qemu-system-x86 linux-image-amd64
  # outside programs
  ffmpeg yt-dlp
  # packaging: the desktop metadata's validators, the Debian package's checker,
  # the AppImage's image and runtime, a clean root to install the package in
  desktop-file-utils appstream lintian squashfs-tools squashfuse libsquashfuse-dev libfuse3-dev liblz4-dev liblzo2-dev
  fuse3 patchelf debootstrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The overlay's tests run under a French locale, where "%f" writes a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd sed -i 's/^# *\(fr_FR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^fr_FR\.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  $sudo_cmd locale-gen
fi

if [ -f apps/desktop/web/package.json ]; then
  (cd apps/desktop/web && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ]; } || npm ci --no-audit --no-fund)
fi
if [ -f libs/rtc/proto/check/package.json ]; then
  (cd libs/rtc/proto/check && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ]; } || npm ci --no-audit --no-fund)
fi
