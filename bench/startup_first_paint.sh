#!/usr/bin/env bash
# Start-up under Xvfb with software GL, each run on a fresh X server, bus and
# home: time from exec until the main window is mapped, until it shows the
# page's background colour (which the web view itself shows from its first
# draw: neither an unpainted window nor a white view has it), until the
# page's first frame of its own (the title bar, which only the page draws)
# and until its first real content (the gold mark in the title bar). Prints
# each run and the medians in ms, and the CPU time the run's processes had
# used when the page's frame showed (less swayed by a loaded machine than the
# wall-clock times). Everything a run started, the bus's activated services
# included, is ended before the next run. Any program whose window is titled
# "ZORVEL" can be timed; "--until mapped" or "--until frame" ends each run
# at that stage, for programs that draw nothing further.
#   bench/startup_first_paint.sh [--until mapped|frame|content] [runs] [program [arg...]]
set -euo pipefail
until=content
if [ "${1:-}" = --until ]; then
  until=${2:?--until needs mapped, frame or content}
  shift 2
fi
case $until in mapped|frame|content) ;; *) echo "--until takes mapped, frame or content" >&2; exit 2 ;; esac
runs=${1:-7}
program=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/apps/desktop/native/zorvel"}
program_args=("${@:3}")
# shellcheck source=bench/start_run.sh
. "$(dirname "$0")/start_run.sh"
for tool in Xvfb xdotool import dbus-run-session setsid; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

# The page's own colours where the bench looks, the middle of the title bar's
# row: its background (--bg of its base sheet), and the title bar's.
background_rgb="8 10 11"
title_bar_rgb="16 23 29"

# 0 when the window's pixel at x,y is within 3 of the colour "r g b" ($4).
shows_colour() {
  local px r g b want
  px=$(import -window "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | tail -1 | grep -o '#[0-9A-F]\{6\}' || true)
  [ -n "$px" ] || return 1
  r=$((16#${px:1:2})); g=$((16#${px:3:2})); b=$((16#${px:5:2}))
  read -ra want <<< "$4"
  (( (r - want[0]) ** 2 <= 9 && (g - want[1]) ** 2 <= 9 && (b - want[2]) ** 2 <= 9 ))
}

# 0 when the title bar's left end holds a gold pixel: the mark or the title.
shows_content() {
  local pixels
  pixels=$(import -window "$1" -crop 160x36+0+0 -depth 8 txt:- 2>/dev/null) || return 1
  awk -F'[(),]' 'NR > 1 && $3 + 0 > 150 && $4 + 0 > 100 && $5 + 0 < 150 { found = 1; exit } END { exit !found }' <<< "$pixels"
}

mapped_all=(); colour_all=(); frame_all=(); content_all=(); cpu_all=()
for i in $(seq "$runs"); do
  start_run "$program" "${program_args[@]}"
  start=$run_start
  mapped="" colour="" frame="" content="" win="" cpu=""
  deadline=$(( start + 20000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    if [ -z "$win" ]; then
      win=$(xdotool search --onlyvisible --name '^ZORVEL$' 2>/dev/null | head -1 || true)
      if [ -n "$win" ]; then
        mapped=$(( $(now_ms) - start ))
        eval "$(xdotool getwindowgeometry --shell "$win")"
        x=$(( WIDTH / 2 )) y=18
        [ "$until" = mapped ] && break
      fi
    elif [ -z "$frame" ]; then
      if shows_colour "$win" "$x" "$y" "$title_bar_rgb"; then
        frame=$(( $(now_ms) - start )); cpu=$(run_cpu_ms)
        colour=${colour:-$frame}
      elif [ -z "$colour" ] && shows_colour "$win" "$x" "$y" "$background_rgb"; then
        colour=$(( $(now_ms) - start ))
      fi
    fi
    if [ -n "$frame" ]; then
      [ "$until" = frame ] && break
      shows_content "$win" && { content=$(( $(now_ms) - start )); break; }
    fi
    sleep 0.005
  done
  strays=$(end_run)
  wait 2>/dev/null || true
  echo "run $i: mapped ${mapped:-timeout} ms, page colour ${colour:-timeout} ms, page frame ${frame:-timeout} ms," \
    "content ${content:-timeout} ms, CPU at the frame ${cpu:-?} ms; $strays left the group, ended"
  [ -n "$mapped" ] && mapped_all+=("$mapped")
  [ -n "$colour" ] && colour_all+=("$colour")
  [ -n "$frame" ] && frame_all+=("$frame") && cpu_all+=("$cpu")
  [ -n "$content" ] && content_all+=("$content")
done
echo "median: mapped $(median "${mapped_all[@]}") ms, page colour $(median "${colour_all[@]}") ms," \
  "page frame $(median "${frame_all[@]}") ms, content $(median "${content_all[@]}") ms," \
  "CPU at the frame $(median "${cpu_all[@]}") ms (${#frame_all[@]} of $runs runs reached the frame)"
if [ "$until" = mapped ]; then
  [ ${#mapped_all[@]} -gt 0 ]
else
  [ ${#frame_all[@]} -gt 0 ]
fi
