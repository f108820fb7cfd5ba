#!/usr/bin/env bash
# Memory of the program's processes after start-up: PSS and RSS of the
# program, its web process and its network process (from
# /proc/<pid>/smaps_rollup), read a fixed time after the start, each run on a
# fresh X server, bus and home with software GL. Prints each run and the
# medians in MiB; the bus and its services are left out of the sum. The
# anonymous part of the PSS (heaps, stacks, caches) is the process's own:
# unlike the shared libraries' share, it does not change with what else runs
# on the machine. Each run also names the processes that loaded a GL
# driver (a large share of their anonymous memory under software GL).
# ZORVEL_BENCH_SHOT=PREFIX saves the screen of each run as
# PREFIX.N.png just before it is measured.
#
# With --rooms N the program starts signed in, on the shell of an
# organisation with N joined networks: a backend double and a media-server
# double per run, the session in an unlocked keyring of the run's bus, and
# preferences that choose the organisation. The time is then counted from the
# moment the media double holds the program in all N rooms. Run it inside
# testing/services/with-services.sh, whose sound server the rooms play to.
#
# With --console the program starts signed in the same way (with the rooms
# of --rooms, none by default) for an operator of a station, in its
# automation mode; once the shell is up its page is sent to the radio
# console through WebDriver, which is then closed, and the time is counted
# from the moment the console is shown.
#   bench/startup_memory.sh [--rooms N] [--console] [runs] [program] [seconds after the start]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rooms=0
console=0
if [ "${1:-}" = "--rooms" ]; then rooms=$2; shift 2; fi
if [ "${1:-}" = "--console" ]; then console=1; shift; fi
runs=${1:-7}
program=${2:-"$root/build/apps/desktop/native/zorvel"}
settle=${3:-10}
build=${ZORVEL_BUILD_DIR:-$root/build}
# shellcheck source=bench/start_run.sh
. "$(dirname "$0")/start_run.sh"
# shellcheck source=bench/signed_in_doubles.sh
. "$(dirname "$0")/signed_in_doubles.sh"
tools=(Xvfb dbus-run-session setsid)
signed_in=$(( rooms > 0 || console ))
[ "$signed_in" -eq 1 ] && tools+=(gnome-keyring-daemon secret-tool dbus-send)
[ "$console" -eq 1 ] && tools+=(WebKitWebDriver curl)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
program_name=$(basename "$program")
station=$console

# A loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 30000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# Sends the page on the program's inspector port ($1) to the radio console
# through a WebDriver session, as a user's click on its entry does, then
# closes the session and its driver; fails when the console never shows.
show_console() {
  local port driver session="" reply failed=1
  port=$(free_port)
  WebKitWebDriver --port="$port" --target="127.0.0.1:$1" >/dev/null 2>&1 &
  driver=$!
  for _ in $(seq 150); do
    session=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"capabilities":{"alwaysMatch":{}}}' \
      "http://127.0.0.1:$port/session" | sed -n 's/.*"sessionId" *: *"\([^"]*\)".*/\1/p' || true)
    [ -n "$session" ] && break
    sleep 0.2
  done
  if [ -n "$session" ]; then
    local script='const done = arguments[arguments.length - 1]; const end = Date.now() + 25000;'
    script+=' const step = () => { if (document.querySelector(".radio-on-air")) return done(true);'
    script+=' document.querySelector("[data-tour=nav-radio]")?.click();'
    script+=' if (Date.now() > end) return done(false); setTimeout(step, 100); }; step();'
    reply=$(curl -s -X POST -H 'Content-Type: application/json' \
      -d "{\"script\": $(printf '%s' "$script" | sed 's/"/\\"/g; s/^/"/; s/$/"/'), \"args\": []}" \
      "http://127.0.0.1:$port/session/$session/execute/async" || true)
    grep -q '"value" *: *true' <<< "$reply" && failed=0
    curl -s -X DELETE "http://127.0.0.1:$port/session/$session" >/dev/null || true
  fi
  kill "$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
  return $failed
}

# kB of a field of smaps_rollup, 0 when the process is gone.
rollup() { awk -v field="$2:" '$1 == field { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

pss_all=(); rss_all=(); anon_all=()
declare -A by_role=() by_role_anon=()
for i in $(seq "$runs"); do
  joined="" shown=""
  if [ "$signed_in" -eq 1 ]; then
    start_doubles
    if [ "$console" -eq 1 ]; then
      inspector=$(free_port)
      WEBKIT_INSPECTOR_SERVER=127.0.0.1:$inspector start_run "$root/bench/signed_in_start.sh" "$program" --automation
    else
      start_run "$root/bench/signed_in_start.sh" "$program"
    fi
    for _ in $(seq 300); do
      [ "$(rooms_joined)" -ge "$rooms" ] && { joined=$(( $(now_ms) - run_start )); break; }
      sleep 0.1
    done
    if [ "$console" -eq 1 ] && show_console "$inspector"; then shown=$(( $(now_ms) - run_start )); fi
  else
    start_run "$program"
  fi
  sleep "$settle"
  declare -A pss=() rss=() anon=()
  gl=""
  for pid in $(run_pids); do
    exe=$(basename "$(readlink "/proc/$pid/exe" 2>/dev/null || true)")
    case "$exe" in
      "$program_name") role=program ;;
      WebKitWebProcess) role=web ;;
      WebKitNetworkProcess) role=network ;;
      *) continue ;;
    esac
    pss[$role]=$(( ${pss[$role]:-0} + $(rollup "$pid" Pss) ))
    anon[$role]=$(( ${anon[$role]:-0} + $(rollup "$pid" Pss_Anon) ))
    rss[$role]=$(( ${rss[$role]:-0} + $(rollup "$pid" Rss) ))
    grep -qs '_dri\.so$' "/proc/$pid/maps" && gl+=" $role"
  done
  [ -n "${ZORVEL_BENCH_SHOT:-}" ] && import -window root "$ZORVEL_BENCH_SHOT.$i.png" 2>/dev/null
  total_pss=0 total_rss=0 total_anon=0 parts=""
  for role in program web network; do
    total_pss=$(( total_pss + ${pss[$role]:-0} ))
    total_rss=$(( total_rss + ${rss[$role]:-0} ))
    total_anon=$(( total_anon + ${anon[$role]:-0} ))
    parts+=" $role $(( ${pss[$role]:-0} / 1024 ))/$(( ${anon[$role]:-0} / 1024 ))/$(( ${rss[$role]:-0} / 1024 ))"
  done
  end_run >/dev/null
  if [ "$signed_in" -eq 1 ]; then stop_doubles; else wait 2>/dev/null || true; fi
  note=""
  if [ "$rooms" -gt 0 ]; then
    note=", not all rooms joined"
    [ -n "$joined" ] && note=", all $rooms rooms joined $joined ms after the start"
  fi
  if [ "$console" -eq 1 ]; then
    note+=", console not shown"
    [ -n "$shown" ] && note="${note%, console not shown}, console shown $shown ms after the start"
  fi
  echo "run $i: PSS $(( total_pss / 1024 )) MiB, anonymous $(( total_anon / 1024 )) MiB, RSS $(( total_rss / 1024 )) MiB" \
    "(PSS/anonymous/RSS MiB:$parts; GL driver in:${gl:- none})$note"
  if [ -n "${pss[web]:-}" ] && { [ "$rooms" -eq 0 ] || [ -n "$joined" ]; } && { [ "$console" -eq 0 ] || [ -n "$shown" ]; }; then
    pss_all+=("$(( total_pss / 1024 ))"); rss_all+=("$(( total_rss / 1024 ))"); anon_all+=("$(( total_anon / 1024 ))")
    for role in program web network; do
      by_role[$role]+=" $(( ${pss[$role]:-0} / 1024 ))"; by_role_anon[$role]+=" $(( ${anon[$role]:-0} / 1024 ))"
    done
  fi
  unset pss rss anon
done
echo "median: PSS $(median "${pss_all[@]}") MiB, anonymous $(median "${anon_all[@]}") MiB," \
  "RSS $(median "${rss_all[@]}") MiB (${#pss_all[@]} of $runs runs counted)"
roles=""
for role in program web network; do
  # shellcheck disable=SC2086
  roles+=" $role $(median ${by_role[$role]:-})/$(median ${by_role_anon[$role]:-})"
done
echo "median by process (PSS/anonymous MiB):$roles"
[ ${#pss_all[@]} -gt 0 ]
