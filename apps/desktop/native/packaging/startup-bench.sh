#!/usr/bin/env bash
# Start-up time of installed forms of the program, run by hand:
#   startup-bench.sh <program or AppImage>...
# For each: five starts on a private Xvfb and session bus, each timed from
# exec to the main window mapped; prints every time and the median.
set -euo pipefail
runs=${ZORVEL_BENCH_RUNS:-5}
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
until xwininfo -root >/dev/null 2>&1; do sleep 0.1; done
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nosyslog)
export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
bus_pid=${bus##*$'\n'}
trap 'kill $xvfb $bus_pid 2>/dev/null; rm -rf "$work"' EXIT
unset WAYLAND_DISPLAY APPIMAGE APPDIR

mapped() { xwininfo -root -tree 2>/dev/null | grep -q '"ZORVEL"'; }
for program in "$@"; do
  home=$work/home-$(basename "$program")
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  times=()
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    HOME=$home XDG_RUNTIME_DIR=$home/runtime "$program" >/dev/null 2>&1 &
    pid=$!
    until mapped; do
      kill -0 $pid 2>/dev/null || { echo "$program ended before its window" >&2; exit 1; }
      sleep 0.01
    done
    times+=($((($(date +%s%N) - start) / 1000000)))
    kill $pid
    wait $pid 2>/dev/null || true
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "$program: ${times[*]} ms; median ${sorted[$((runs / 2))]} ms"
done
