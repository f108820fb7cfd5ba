#!/usr/bin/env bash
# Installs the Debian package in a clean Debian 12 root and starts it there:
#   scripts/clean-root-install.sh <zorvel_<version>_amd64.deb> [<root folder>]
# The root (a minimal debootstrap of bookworm, made once and kept, by default
# beside the package) gets the package with apt-get, which fetches its
# dependencies; then `zorvel --version` runs, and the program is started
# under Xvfb until its window is mapped. Needs root, debootstrap and the Debian
# mirror (minutes, not part of ./dev test). ZORVEL_DEBIAN_MIRROR names another
# mirror than debootstrap's own.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 <package.deb> [<root folder>]" >&2; exit 2; }
deb=$(readlink -f "$1")
root=$(readlink -f "${2:-$(dirname "$deb")/clean-root}")
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot)" >&2; exit 2; }

if [ ! -x "$root/usr/bin/apt-get" ]; then
  rm -rf "$root.part"
  timeout 1800 debootstrap --variant=minbase bookworm "$root.part" ${ZORVEL_DEBIAN_MIRROR:+"$ZORVEL_DEBIAN_MIRROR"}
  mv "$root.part" "$root"
fi

mounted=()
cleanup() {
  # What the session bus started in the root (the desktop portals) outlives
  # it, with a FUSE mount of its own.
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && kill "${proc#/proc/}" 2>/dev/null
  done
  sleep 1
  grep -o " $root/[^ ]*" /proc/mounts | sort -r | while read -r mount; do umount -l "$mount" || true; done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

cp "$deb" "$root/tmp/"
in_root timeout 600 apt-get update -q
in_root timeout 1800 apt-get install -y -q "/tmp/$(basename "$deb")"
echo "== zorvel --version"
in_root timeout 60 zorvel --version

echo "== the window under Xvfb"
in_root timeout 600 apt-get install -y -q --no-install-recommends xvfb x11-utils dbus
in_root timeout 120 sh -c '
  Xvfb :71 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:71 XDG_RUNTIME_DIR=$(mktemp -d)
  until xwininfo -root >/dev/null 2>&1; do sleep 0.2; done
  dbus-run-session -- zorvel >/tmp/zorvel.log 2>&1 &
  program=$!
  until xwininfo -root -tree | grep -q "\"ZORVEL\""; do
    kill -0 $program 2>/dev/null || { cat /tmp/zorvel.log; kill $xvfb; exit 1; }
    sleep 0.5
  done
  xwininfo -root -tree | grep "\"ZORVEL\""
  kill $program; wait $program 2>/dev/null
  kill $xvfb
'
echo "== the package started in a clean Debian 12 root"
