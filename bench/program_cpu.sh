#!/usr/bin/env bash
# CPU of the real program signed in with N joined rooms, per thread: each run
# is one start of bench/startup_memory.sh --rooms N (both doubles, a keyring
# holding the session, preferences choosing the organisation), watched from
# outside. Counting starts once the program has published its microphone
# track in every room (one encoder thread each; at most DELAY s after it
# appears) and lasts SECONDS; a run that does not get there is left out. Prints each run's total and, per thread
# name, % of one core and wake-ups a second (voluntary context switches),
# then the median total. Run it inside testing/services/with-services.sh.
#   bench/program_cpu.sh [--rooms N] [runs] [program] [seconds] [delay]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rooms=4
if [ "${1:-}" = "--rooms" ]; then rooms=$2; shift 2; fi
runs=${1:-5}
program=$(realpath "${2:-"$root/build/apps/desktop/native/zorvel"}")
seconds=${3:-10}
delay=${4:-20}
hz=$(getconf CLK_TCK)

# "name ticks sleeps" per thread of a process.
threads() {
  local task stat fields name
  for task in /proc/"$1"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    name=${stat#*(}; name=${name%)*}
    read -ra fields <<< "${stat##*) }"
    echo "${name// /_} $(( fields[11] + fields[12] )) $(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null || echo 0)"
  done
}

# The program of this script's run: its executable, and the mark in its environment.
find_program() {
  local pid
  for pid in $(pgrep -f "^$program" || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] || continue
    grep -qsxzF "ZORVEL_CPU_BENCH=$$" "/proc/$pid/environ" && { echo "$pid"; return; }
  done
}

log=$(mktemp)
totals=()
for i in $(seq "$runs"); do
  ZORVEL_CPU_BENCH=$$ "$root/bench/startup_memory.sh" --rooms "$rooms" 1 "$program" $(( delay + seconds + 5 )) > "$log" 2>&1 &
  bench=$!
  pid=""
  for _ in $(seq 300); do pid=$(find_program); [ -n "$pid" ] && break; sleep 0.1; done
  [ -n "$pid" ] || { echo "run $i: the program did not start"; wait "$bench" || true; continue; }
  published=""
  for _ in $(seq $(( delay * 10 ))); do
    [ "$(grep -lsx AudioEncoder /proc/"$pid"/task/*/comm | wc -l)" -ge "$rooms" ] && { published=1; break; }
    sleep 0.1
  done
  [ -n "$published" ] || { echo "run $i: the tracks were not all published"; wait "$bench" || true; continue; }
  sleep 1
  before=$(threads "$pid")
  start=$(date +%s%N)
  sleep "$seconds"
  after=$(threads "$pid")
  wall_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  wait "$bench" || true
  report=$(awk -v hz="$hz" -v ms="$wall_ms" '
    NR == FNR { t0[$1] += $2; s0[$1] += $3; next }
    { t1[$1] += $2; s1[$1] += $3 }
    END {
      for (n in t1) {
        cpu = 100 * (t1[n] - t0[n]) / hz * 1000 / ms; total += cpu
        wake = (s1[n] - s0[n]) * 1000 / ms; wakes += wake
        if (cpu > 0 || wake >= 1) printf "  thread %-18s %6.2f %%  %6.0f wake-ups/s\n", n, cpu, wake
      }
      printf "total %.2f %% of one core, %.0f wake-ups/s\n", total, wakes
    }' <(echo "$before") <(echo "$after") | sort -k3 -rn)
  total=$(grep '^total' <<< "$report" | awk '{ print $2 }')
  echo "run $i: $(grep '^total' <<< "$report"); $(grep -o 'all .* joined [0-9]* ms after the start' "$log" || echo 'rooms not all joined')"
  grep -v '^total' <<< "$report"
  totals+=("$total")
done
rm -f "$log"
printf '%s\n' "${totals[@]}" | sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "median %.2f %% of one core over %d runs\n", v[int((NR + 1) / 2)], NR }'
