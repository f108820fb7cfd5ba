#!/usr/bin/env bash
# Start-up under Xvfb with software GL, each run on a fresh X server, bus and
# home: time from exec until the main window is mapped, until it shows the
# page's own frame colour (the page's background, which neither an unpainted
# window nor an unpainted web view has), and until the first real content
# (the gold mark in the page's title bar). Prints each run and the medians
# in ms. Everything a run started, the bus's activated services included, is
# ended before the next run.
#   bench/startup_first_paint.sh [runs] [program]
set -euo pipefail
runs=${1:-7}
program=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/apps/desktop/native/zorvel"}
for tool in Xvfb xdotool import dbus-run-session setsid; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

# The page's own colours where the bench looks, the middle of the title bar's
# row: the page's background (--bg of its base sheet) before the screens are
# drawn, the title bar's colour after.
frame_rgbs=("8 10 11" "11 14 16")
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# 0 when the window's pixel at x,y is within 3 of one of the page's colours.
shows_frame() {
  local px r g b rgb want
  px=$(import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' || true)
  [ -n "$px" ] || return 1
  r=$((16#${px:1:2})); g=$((16#${px:3:2})); b=$((16#${px:5:2}))
  for rgb in "${frame_rgbs[@]}"; do
    read -ra want <<< "$rgb"
    if (( (r - want[0]) ** 2 <= 9 && (g - want[1]) ** 2 <= 9 && (b - want[2]) ** 2 <= 9 )); then return 0; fi
  done
  return 1
}

# 0 when the title bar's left end holds a gold pixel: the mark or the title.
shows_content() {
  local pixels
  pixels=$(import -window "$1" -crop 160x36+0+0 -depth 8 txt:- 2>/dev/null) || return 1
  awk -F'[(),]' 'NR > 1 && $3 + 0 > 150 && $4 + 0 > 100 && $5 + 0 < 150 { found = 1; exit } END { exit !found }' <<< "$pixels"
}

# Processes of this run, found by the mark in their environment: the program,
# its bus, and what the bus started (the keyring and the accessibility bus
# leave the program's process group).
run_pids() {
  grep -lsxzF "ZORVEL_BENCH_RUN=$1" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}

# Ends the run's process group, then whatever of the run outlived it; says
# how many of those there were.
end_run() {
  local tmp=$1 app=$2 pids strays
  kill -TERM -- "-$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  strays=$(run_pids "$tmp" | wc -l)
  for _ in $(seq 100); do
    pids=$(run_pids "$tmp")
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 0.05
  done
  pids=$(run_pids "$tmp")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  echo "$strays"
}

median() {
  [ $# -gt 0 ] || { echo "none"; return; }
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}

mapped_all=(); frame_all=(); content_all=()
for i in $(seq "$runs"); do
  tmp=$(mktemp -d)
  exec 5> "$tmp/display"
  Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.02; done
  export DISPLAY=":$(tr -d '\n' < "$tmp/display")"
  start=$(now_ms)
  ZORVEL_BENCH_RUN=$tmp HOME=$tmp XDG_CONFIG_HOME=$tmp/c XDG_DATA_HOME=$tmp/d XDG_CACHE_HOME=$tmp/cache \
    XDG_RUNTIME_DIR=$tmp GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    setsid dbus-run-session -- "$program" >"$tmp/log" 2>&1 &
  app=$!
  mapped="" frame="" content="" win=""
  deadline=$(( start + 20000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    if [ -z "$win" ]; then
      win=$(xdotool search --onlyvisible --name '^ZORVEL$' 2>/dev/null | head -1 || true)
      if [ -n "$win" ]; then
        mapped=$(( $(now_ms) - start ))
        eval "$(xdotool getwindowgeometry --shell "$win")"
        x=$(( WIDTH / 2 )) y=18
      fi
    elif [ -z "$frame" ]; then
      shows_frame "$win" "$x" "$y" && frame=$(( $(now_ms) - start ))
    fi
    if [ -n "$frame" ]; then
      shows_content "$win" && { content=$(( $(now_ms) - start )); break; }
    fi
    sleep 0.005
  done
  strays=$(end_run "$tmp" "$app")
  kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
  echo "run $i: mapped ${mapped:-timeout} ms, page frame ${frame:-timeout} ms, content ${content:-timeout} ms; $strays left the group, ended"
  [ -n "$mapped" ] && mapped_all+=("$mapped")
  [ -n "$frame" ] && frame_all+=("$frame")
  [ -n "$content" ] && content_all+=("$content")
done
echo "median: mapped $(median "${mapped_all[@]}") ms, page frame $(median "${frame_all[@]}") ms," \
  "content $(median "${content_all[@]}") ms (${#frame_all[@]} of $runs runs reached the frame)"
[ ${#frame_all[@]} -gt 0 ]
