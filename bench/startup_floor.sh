#!/usr/bin/env bash
# The floor of the first paint on this machine, timed by the same detector
# as the program (bench/startup_first_paint.sh): a minimal WebKitGTK client
# set up as the program sets up its web view, until its page's frame, and a
# plain GTK window, until it is mapped. The client is compiled here, with
# pkg-config, into a scratch directory. The environment passes through, so
# a renderer setting the program makes for WebKit (WEBKIT_*) is given to the
# floor the same way.
#   bench/startup_floor.sh [runs]
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/webkit_floor" "$here/webkit_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
echo "== minimal web view, inline page"
"$here/startup_first_paint.sh" --until frame "$runs" "$work/webkit_floor"
echo "== plain GTK window, no web view"
"$here/startup_first_paint.sh" --until mapped "$runs" "$work/webkit_floor" --no-web-view
