#!/usr/bin/env bash
# Start-up under Xvfb with software GL, each run on a fresh X server, bus and
# home: time from exec until the main window is mapped, until it shows the
# page's own frame colour (the page's background, which neither an unpainted
# window nor an unpainted web view has), and until the first real content
# (the gold mark in the page's title bar). Prints each run and the medians
# in ms, and the CPU time the run's processes had used when the frame showed
# (less swayed by a loaded machine than the wall-clock times). Everything a run started, the bus's activated services included, is
# ended before the next run.
#   bench/startup_first_paint.sh [runs] [program]
set -euo pipefail
runs=${1:-7}
program=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/apps/desktop/native/zorvel"}
# shellcheck source=bench/start_run.sh
. "$(dirname "$0")/start_run.sh"
for tool in Xvfb xdotool import dbus-run-session setsid; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

# The page's own colours where the bench looks, the middle of the title bar's
# row: the page's background (--bg of its base sheet) before the screens are
# drawn, the title bar's colour after.
frame_rgbs=("8 10 11" "11 14 16")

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

mapped_all=(); frame_all=(); content_all=(); cpu_all=()
for i in $(seq "$runs"); do
  start_run "$program"
  start=$run_start
  mapped="" frame="" content="" win="" cpu=""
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
      shows_frame "$win" "$x" "$y" && { frame=$(( $(now_ms) - start )); cpu=$(run_cpu_ms); }
    fi
    if [ -n "$frame" ]; then
      shows_content "$win" && { content=$(( $(now_ms) - start )); break; }
    fi
    sleep 0.005
  done
  strays=$(end_run)
  wait 2>/dev/null || true
  echo "run $i: mapped ${mapped:-timeout} ms, page frame ${frame:-timeout} ms, content ${content:-timeout} ms, CPU at the frame ${cpu:-?} ms; $strays left the group, ended"
  [ -n "$mapped" ] && mapped_all+=("$mapped")
  [ -n "$frame" ] && frame_all+=("$frame") && cpu_all+=("$cpu")
  [ -n "$content" ] && content_all+=("$content")
done
echo "median: mapped $(median "${mapped_all[@]}") ms, page frame $(median "${frame_all[@]}") ms," \
  "content $(median "${content_all[@]}") ms, CPU at the frame $(median "${cpu_all[@]}") ms (${#frame_all[@]} of $runs runs reached the frame)"
[ ${#frame_all[@]} -gt 0 ]
