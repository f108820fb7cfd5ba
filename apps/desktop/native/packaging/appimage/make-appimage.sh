#!/usr/bin/env bash
# Makes the AppImage from an install tree (a DESTDIR holding usr/):
#   make-appimage.sh <install tree> <runtime> <output> [<program>]
# <program> replaces the tree's usr/bin/zorvel (the update tests' newer one).
#
# The AppImage carries the program and the libraries it links that a Debian 12
# desktop with WebKitGTK 4.1 does not bring; they are found through the
# program's run path. It takes from the system WebKitGTK with everything it
# pulls in (GTK, GLib, libsoup, …), the libraries apt itself runs on, and the
# programs it runs (ffmpeg, ffprobe, xdg-open, the browser).
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 <install tree> <runtime> <output> [<program>]" >&2; exit 2; }
tree=$1 runtime=$2 output=$3 program=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

appdir=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-appdir.XXXXXX")
trap 'rm -rf "$appdir"' EXIT
cp -a "$tree/usr" "$appdir/usr"
rm -rf "$appdir/usr/share/doc"
[ -z "$program" ] || cp "$program" "$appdir/usr/bin/zorvel"
strip --strip-unneeded "$appdir/usr/bin/zorvel"

# The closure of what the loader resolves for a binary, as paths.
closure() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | sort -u; }
webkit=$(closure "$appdir/usr/bin/zorvel" | grep '/libwebkit2gtk-4\.1\.so\.0$' || true)
[ -n "$webkit" ] || { echo "$0: the program does not link libwebkit2gtk-4.1" >&2; exit 1; }
# apt's download method is on every Debian installation, with its libraries
# (the C and C++ libraries, GnuTLS, zlib, …).
system=$( { closure "$webkit"; echo "$webkit"; closure /usr/lib/apt/methods/http; } | xargs -n1 basename | sort -u)
mkdir -p "$appdir/usr/lib"
while read -r lib; do
  grep -qxF "$(basename "$lib")" <<<"$system" || cp -L "$lib" "$appdir/usr/lib/"
done < <(closure "$appdir/usr/bin/zorvel")
# DT_RPATH rather than DT_RUNPATH: it serves the carried libraries' own
# dependencies too.
patchelf --force-rpath --set-rpath '$ORIGIN/../lib' "$appdir/usr/bin/zorvel"

install -m 755 "$here/AppRun" "$appdir/AppRun"
cp "$appdir/usr/share/applications/com.zorvel.app.desktop" "$appdir/com.zorvel.app.desktop"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/com.zorvel.app.png" "$appdir/com.zorvel.app.png"
ln -s com.zorvel.app.png "$appdir/.DirIcon"

image=$(mktemp "${TMPDIR:-/tmp}/zorvel-image.XXXXXX")
trap 'rm -rf "$appdir" "$image"' EXIT
mksquashfs "$appdir" "$image" -root-owned -noappend -comp zstd -processors "${ZORVEL_APPIMAGE_JOBS:-4}" -quiet \
  -no-progress >/dev/null
# A type-2 AppImage: the runtime, marked "AI" 2 in its identification
# padding, and the image right after it.
cat "$runtime" "$image" >"$output.part"
printf 'AI\002' | dd of="$output.part" bs=1 seek=8 conv=notrunc status=none
chmod 755 "$output.part"
mv -f "$output.part" "$output"
