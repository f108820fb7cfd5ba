#!/usr/bin/env bash
# The install tree's desktop metadata as the desktop's own tools read it:
#   install_metadata_test.sh <build dir>
# The menu entry and the AppStream record pass Debian's validators, the
# entry claims the scheme and names the window's class, and the icons sit in
# the hicolor theme at the sizes their folders say.
set -uo pipefail
build=$1
for tool in desktop-file-validate appstreamcli identify; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DESTDIR="$work" timeout 120 cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
share=$work/usr/share
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

entry=$share/applications/com.zorvel.app.desktop
timeout 60 desktop-file-validate "$entry" || fail "desktop-file-validate"
# --no-net: the screenshots' addresses are not fetched.
timeout 60 appstreamcli validate --pedantic --no-net "$share/metainfo/com.zorvel.app.metainfo.xml" ||
  fail "appstreamcli validate"
for line in 'MimeType=x-scheme-handler/zorvel;' 'Exec=zorvel %u' 'StartupWMClass=Zorvel' 'Icon=com.zorvel.app'; do
  grep -qxF "$line" "$entry" || fail "the entry has no line '$line'"
done
grep -q '^NoDisplay' "$entry" && fail "the menu's entry is hidden"
grep -q '<launchable type="desktop-id">com.zorvel.app.desktop</launchable>' "$share/metainfo/com.zorvel.app.metainfo.xml" ||
  fail "the record launches another entry"
[ -x "$work/usr/bin/zorvel" ] || fail "no program in usr/bin"
for size in 32 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/com.zorvel.app.png
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done
[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
