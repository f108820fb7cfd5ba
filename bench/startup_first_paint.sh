#!/usr/bin/env bash
# Start to first paint of the page under Xvfb: time from exec until the main
# window shows the page's dark frame. Prints each run and the median in ms.
#   bench/startup_first_paint.sh [runs] [program]
set -euo pipefail
runs=${1:-7}
program=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/apps/desktop/native/zorvel"}
results=()
for i in $(seq "$runs"); do
  tmp=$(mktemp -d)
  exec 5> "$tmp/display"
  Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.02; done
  export DISPLAY=":$(tr -d '\n' < "$tmp/display")"
  start=$(date +%s%N)
  HOME=$tmp XDG_CONFIG_HOME=$tmp/c XDG_DATA_HOME=$tmp/d GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    dbus-run-session -- "$program" >/dev/null 2>&1 &
  app=$!
  painted=""
  for _ in $(seq 2000); do
    win=$(xdotool search --onlyvisible --name '^ZORVEL$' 2>/dev/null | head -1 || true)
    if [ -n "$win" ]; then
      px=$(import -window "$win" -crop 1x1+40+700 -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' || true)
      if [ -n "$px" ] && [ $((16#${px:1:2})) -lt 40 ] && [ $((16#${px:3:2})) -lt 40 ] && [ $((16#${px:5:2})) -lt 40 ]; then
        painted=$(( ($(date +%s%N) - start) / 1000000 ))
        break
      fi
    fi
    sleep 0.005
  done
  kill $app 2>/dev/null || true; wait $app 2>/dev/null || true
  kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true
  rm -rf "$tmp"
  echo "run $i: ${painted:-timeout} ms"
  [ -n "$painted" ] && results+=("$painted")
done
[ ${#results[@]} -gt 0 ] || exit 1
sorted=($(printf '%s\n' "${results[@]}" | sort -n))
echo "median: ${sorted[$(( ${#sorted[@]} / 2 ))]} ms over ${#sorted[@]} runs"
