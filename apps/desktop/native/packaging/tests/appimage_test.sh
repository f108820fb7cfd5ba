#!/usr/bin/env bash
# The AppImage made from the install tree, run from a folder of its own
# outside the build tree: mounted with FUSE where FUSE can be used, extracted
# where it cannot or when asked; either way it leaves nothing behind.
#   appimage_test.sh <build dir> <runtime>
set -uo pipefail
build=$1 runtime=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in mksquashfs patchelf strip; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/tree" timeout 120 cmake --install "$build" --prefix /usr >/dev/null || exit 1
mkdir -p "$work/elsewhere" "$work/tmp"
image=$work/elsewhere/Zorvel-test.AppImage
timeout 300 "$here/../appimage/make-appimage.sh" "$work/tree" "$runtime" "$image" || exit 1
version=$("$build/apps/desktop/native/zorvel" --version)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the AppImage with --version in the given way, from its own folder, with
# a private TMPDIR; checks what it said and that TMPDIR is empty again.
run() {  # name, expected stderr word ("" for none), command...
  local name=$1 word=$2
  shift 2
  (cd "$work/elsewhere" && TMPDIR="$work/tmp" timeout 60 "$@" >"$work/out" 2>"$work/err")
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$work/err")"
  [ "$(cat "$work/out")" = "$version" ] || fail "$name: said '$(cat "$work/out")', not '$version'"
  if [ -n "$word" ]; then
    grep -q "$word" "$work/err" || fail "$name: no '$word' in: $(cat "$work/err")"
  elif [ -s "$work/err" ]; then
    fail "$name: wrote $(cat "$work/err")"
  fi
  [ -z "$(ls -A "$work/tmp")" ] || fail "$name: left $(ls -A "$work/tmp")"
  grep -q "$work/tmp" /proc/mounts && fail "$name: a mount is left"
}

# The FUSE device itself (10:229), open to this user, and a way to mount.
fuse_usable() {
  [ "$(stat -L -c %t:%T /dev/fuse 2>/dev/null)" = a:e5 ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] &&
    { [ "$(id -u)" -eq 0 ] || command -v fusermount3 >/dev/null; }
}
if fuse_usable; then
  run "mounted with FUSE" "" "$image" --version
else
  echo "skipped: FUSE is not usable here (no /dev/fuse or fusermount3)"
fi
run "--appimage-extract-and-run" "" "$image" --appimage-extract-and-run --version
APPIMAGE_EXTRACT_AND_RUN=1 run "APPIMAGE_EXTRACT_AND_RUN=1" "" "$image" --version
# With /dev/fuse out of reach it falls back on extracting, and says so.
if [ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] && command -v unshare >/dev/null &&
   unshare -m true 2>/dev/null; then
  run "without /dev/fuse" "extracted instead" unshare -m sh -c 'mount --bind /dev/null /dev/fuse && exec "$0" --version' "$image"
else
  echo "skipped: cannot hide /dev/fuse from the AppImage (needs root and mount namespaces)"
fi

# A runtime with no image after it fails at once, leaving nothing.
cp "$runtime" "$work/elsewhere/empty.AppImage"
(cd "$work/elsewhere" && TMPDIR="$work/tmp" timeout 60 ./empty.AppImage --version >/dev/null 2>"$work/err")
[ $? -eq 127 ] || fail "an AppImage without an image: $(cat "$work/err")"
[ -z "$(ls -A "$work/tmp")" ] || fail "an AppImage without an image left $(ls -A "$work/tmp")"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
