#!/usr/bin/env bash
# The floor of the first paint on this machine, timed by the same detector
# as the program (bench/startup_first_paint.sh): a minimal WebKitGTK client
# set up as the program sets up its web view, until its page's frame, and a
# plain GTK window, until it is mapped. The client is compiled here, with
# pkg-config, into a scratch directory. The variables the program sets for
# WebKit while it starts its web process are set here the same way (unless
# already set), so the floor keeps EGL out of the client as the program does.
#   bench/startup_floor.sh [runs]
set -euo pipefail
runs=${1:-7}
render_device=$(ls /dev/dri/renderD* 2>/dev/null | sort | head -1 || true)
export JSC_useDFGJIT=${JSC_useDFGJIT-0} WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER-1}
export WEBKIT_WEB_RENDER_DEVICE_FILE=${WEBKIT_WEB_RENDER_DEVICE_FILE-${render_device:-/dev/null}}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/webkit_floor" "$here/webkit_floor.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
echo "== minimal web view, inline page"
"$here/startup_first_paint.sh" --until frame "$runs" "$work/webkit_floor"
echo "== plain GTK window, no web view"
"$here/startup_first_paint.sh" --until mapped "$runs" "$work/webkit_floor" --no-web-view
