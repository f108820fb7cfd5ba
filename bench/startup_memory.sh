#!/usr/bin/env bash
# Memory of the program's processes after start-up: PSS and RSS of the
# program, its web process and its network process (from
# /proc/<pid>/smaps_rollup), read a fixed time after the start, each run on a
# fresh X server, bus and home with software GL. Prints each run and the
# medians in MiB; the bus and its services are left out of the sum.
#   bench/startup_memory.sh [runs] [program] [seconds after the start]
set -euo pipefail
runs=${1:-7}
program=${2:-"$(cd "$(dirname "$0")/.." && pwd)/build/apps/desktop/native/zorvel"}
settle=${3:-10}
# shellcheck source=bench/start_run.sh
. "$(dirname "$0")/start_run.sh"
for tool in Xvfb dbus-run-session setsid; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
program_name=$(basename "$program")

# kB of a field of smaps_rollup, 0 when the process is gone.
rollup() { awk -v field="$2:" '$1 == field { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

pss_all=(); rss_all=()
for i in $(seq "$runs"); do
  start_run "$program"
  sleep "$settle"
  declare -A pss=() rss=()
  for pid in $(run_pids); do
    exe=$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null || true)")
    case "$exe" in
      "$program_name") role=program ;;
      WebKitWebProcess) role=web ;;
      WebKitNetworkProcess) role=network ;;
      *) continue ;;
    esac
    pss[$role]=$(( ${pss[$role]:-0} + $(rollup "$pid" Pss) ))
    rss[$role]=$(( ${rss[$role]:-0} + $(rollup "$pid" Rss) ))
  done
  total_pss=0 total_rss=0 parts=""
  for role in program web network; do
    total_pss=$(( total_pss + ${pss[$role]:-0} ))
    total_rss=$(( total_rss + ${rss[$role]:-0} ))
    parts+=" $role $(( ${pss[$role]:-0} / 1024 ))/$(( ${rss[$role]:-0} / 1024 ))"
  done
  end_run >/dev/null
  wait 2>/dev/null || true
  echo "run $i: PSS $(( total_pss / 1024 )) MiB, RSS $(( total_rss / 1024 )) MiB (PSS/RSS MiB:$parts)"
  if [ -n "${pss[web]:-}" ]; then
    pss_all+=("$(( total_pss / 1024 ))"); rss_all+=("$(( total_rss / 1024 ))")
  fi
  unset pss rss
done
echo "median: PSS $(median "${pss_all[@]}") MiB, RSS $(median "${rss_all[@]}") MiB (${#pss_all[@]} of $runs runs had a web process)"
[ ${#pss_all[@]} -gt 0 ]
