#!/usr/bin/env bash
# CPU of the real program while it listens: signed in against both doubles
# with N joined rooms (bench/signed_in_doubles.sh), a demo speaker talking in
# each, on a fresh X server, bus and home. Counting starts once the program
# has published its microphone track in every room (one encoder thread each;
# at most DELAY s after the start) and the page has had SETTLE s more; it
# lasts SECONDS. A run that does not get there is left out, with its reason.
# Counted are the program's processes (the program, its web process and its
# network process, found by a mark in their environment, so other copies of
# the program on the machine are not); the run's bus and keyring are shown
# apart. Prints per run the total and each process in % of one core (CPU
# time over wall time) with wake-ups a second (voluntary context switches),
# and the program's threads by name; then the medians.
# With --engine each run is followed by one of zorvel_room_cpu_bench with the
# same rooms and seconds (its track published, as the program's is), so both
# figures come from the same window.
# With --minimised the window is minimised (under a window manager) before the
# count: the program listening in the background, as while the user plays.
# Run it inside testing/services/with-services.sh.
#   bench/program_cpu.sh [--rooms N] [--pause S] [--engine] [--minimised] [runs] [program] [seconds] [delay]
#     --pause S  the speakers' pause between clips (default 0: they talk all the time)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rooms=4
pause=0
engine=""
minimised=""
while [ $# -gt 0 ]; do
  case $1 in
    --rooms) rooms=$2; shift 2 ;;
    --pause) pause=$2; shift 2 ;;
    --engine) engine=1; shift ;;
    --minimised) minimised=1; shift ;;
    *) break ;;
  esac
done
runs=${1:-5}
program=$(realpath "${2:-"$root/build/apps/desktop/native/zorvel"}")
seconds=${3:-10}
delay=${4:-30}
settle=3
build=${ZORVEL_BUILD_DIR:-$root/build}
engine_bench=$build/libs/audio-engine/zorvel_room_cpu_bench
hz=$(getconf CLK_TCK)
# shellcheck source=bench/start_run.sh
. "$root/bench/start_run.sh"
# shellcheck source=bench/signed_in_doubles.sh
. "$root/bench/signed_in_doubles.sh"
for tool in Xvfb dbus-run-session setsid gnome-keyring-daemon secret-tool dbus-send "$program" "$media_double" \
  "$backend_double" "$speaker_program"; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ -n "$minimised" ]; then
  for tool in openbox xdotool; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
fi
if [ -n "$engine" ] && [ ! -x "$engine_bench" ]; then
  echo "needs $engine_bench (cmake --build $build --target zorvel_room_cpu_bench)" >&2
  exit 1
fi

# The role of a process of the run: program, web, network or its command name.
role() {
  local exe
  exe=$(basename "$(readlink "/proc/$1/exe" 2>/dev/null || true)")
  case "$exe" in
    "$(basename "$program")") echo program ;;
    WebKitWebProcess) echo web ;;
    WebKitNetworkProcess) echo network ;;
    "") ;;
    *) echo "$exe" ;;
  esac
}

# "process ROLE ticks" for each process of the run, and "task ROLE TID NAME
# ticks sleeps" for each of its threads (NAME "main" for the main thread).
sample() {
  local pid task stat fields name r
  for pid in $(run_pids); do
    r=$(role "$pid")
    [ -n "$r" ] || continue
    # The process's own times include those of its threads that have ended.
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    read -ra fields <<< "${stat##*) }"
    echo "process $r $(( fields[11] + fields[12] ))"
    for task in /proc/"$pid"/task/*; do
      stat=$(cat "$task/stat" 2>/dev/null) || continue
      name=${stat#*(}; name=${name%)*}
      read -ra fields <<< "${stat##*) }"
      local sleeps
      sleeps=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)
      # The main thread runs GTK and the web view's side of the page.
      [ "${task##*/}" = "$pid" ] && name=main
      echo "task $r ${task##*/} ${name// /_} $(( fields[11] + fields[12] )) ${sleeps:-0}"
    done
  done
  return 0
}

program_pid() {
  local pid
  for pid in $(run_pids); do [ "$(role "$pid")" = program ] && { echo "$pid"; return; }; done
  return 0
}

# A process's figure in a run's report.
figure() { awk -v r="$1" '$1 == "process" && $2 == r { print $3 }' <<< "$report"; }

totals=(); programs=(); webs=(); networks=(); engines=()
for i in $(seq "$runs"); do
  start_doubles
  start_speakers "$pause"
  start_run "$root/bench/signed_in_start.sh" "$program"
  wm=""
  if [ -n "$minimised" ]; then openbox --sm-disable >/dev/null 2>&1 & wm=$!; fi
  pid=""
  for _ in $(seq 300); do pid=$(program_pid); [ -n "$pid" ] && break; sleep 0.1; done
  published=""
  if [ -n "$pid" ]; then
    for _ in $(seq $(( delay * 10 ))); do
      [ "$(grep -lsx AudioEncoder /proc/"$pid"/task/*/comm | wc -l)" -ge "$rooms" ] && { published=$(( $(now_ms) - run_start )); break; }
      sleep 0.1
    done
  fi
  if [ -z "$published" ]; then
    if [ -z "$pid" ]; then echo "run $i: the program did not start"; else echo "run $i: the tracks were not all published"; fi
    end_run >/dev/null; stop_doubles
    continue
  fi
  if [ -n "$minimised" ] && ! xdotool search --sync --onlyvisible --limit 1 --name '^ZORVEL$' windowminimize >/dev/null 2>&1; then
    echo "run $i: the window could not be minimised"
    end_run >/dev/null; [ -z "$wm" ] || kill "$wm" 2>/dev/null || true; stop_doubles
    continue
  fi
  sleep "$settle"
  before=$(sample)
  start=$(date +%s%N)
  sleep "$seconds"
  after=$(sample)
  wall_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  load=$(cut -d' ' -f1 /proc/loadavg)
  end_run >/dev/null
  [ -z "$wm" ] || kill "$wm" 2>/dev/null || true
  stop_doubles
  # Wake-ups are counted per thread, from the first sample or the thread's
  # start: a thread that ends in between takes its count with it, rather
  # than the sum going back.
  report=$(awk -v hz="$hz" -v ms="$wall_ms" '
    NR == FNR { if ($1 == "process") p0[$2] = $3; else { t0[$3] = $5; s0[$3] = $6 }; next }
    $1 == "process" { p1[$2] = $3; next }
    {
      role[$2] = 1
      wakes_of[$2] += $6 - s0[$3]
      if ($2 == "program") { tcpu[$4] += $5 - t0[$3]; twake[$4] += $6 - s0[$3] }
    }
    END {
      for (r in p1) {
        cpu = 100 * (p1[r] - p0[r]) / hz * 1000 / ms
        wake = wakes_of[r] * 1000 / ms
        counted = r == "program" || r == "web" || r == "network"
        if (counted) { total += cpu; wakes += wake }
        printf "process %-18s %6.2f %%  %6.0f wake-ups/s%s\n", r, cpu, wake, counted ? "" : " (not counted)"
      }
      for (n in tcpu) {
        cpu = 100 * tcpu[n] / hz * 1000 / ms
        wake = twake[n] * 1000 / ms
        if (cpu > 0 || wake >= 1) printf "  thread %-18s %6.2f %%  %6.0f wake-ups/s\n", n, cpu, wake
      }
      printf "total %.2f %% of one core, %.0f wake-ups/s\n", total, wakes
    }' <(echo "$before") <(echo "$after"))
  total=$(awk '$1 == "total" { print $2 }' <<< "$report")
  echo "run $i: $(grep '^total' <<< "$report") in the program's processes; tracks published $published ms after the start; load $load"
  grep '^process' <<< "$report" | sort -k3 -rn
  grep '^  thread' <<< "$report" | sort -k3 -rn
  totals+=("$total"); programs+=("$(figure program)"); webs+=("$(figure web)"); networks+=("$(figure network)")
  if [ -n "$engine" ]; then
    line=$("$engine_bench" --rooms "$rooms" --seconds "$seconds" --publish 2>/dev/null | grep '^engine' || true)
    echo "run $i, engine bench: ${line:-failed}"
    figure=$(sed -n 's/.*: \([0-9.]*\) % of one core$/\1/p' <<< "$line")
    [ -n "$figure" ] && engines+=("$figure")
  fi
done
echo "median over ${#totals[@]} of $runs runs: $(median "${totals[@]}") % of one core" \
  "(program $(median "${programs[@]}"), web $(median "${webs[@]}"), network $(median "${networks[@]}"))"
[ -z "$engine" ] || echo "median of zorvel_room_cpu_bench --rooms $rooms --publish over ${#engines[@]} runs: $(median "${engines[@]}") % of one core"
[ ${#totals[@]} -gt 0 ]
