#!/usr/bin/env bash
# Builds and runs the room benchmark against the media-server double.
#   libs/rtc/bench/run.sh [build-dir] [--seconds N] [--only-cpu]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="${1:-$root/build}"
shift || true
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --target zorvel_rtc_bench -j "${JOBS:-4}"
# The double's and libwebrtc's own log lines go to standard error.
exec "$build/libs/rtc/zorvel_rtc_bench" "$@" 2>/dev/null
