#!/usr/bin/env bash
# media_in, media_out, backend_in and backend_out are set by start_double.
# shellcheck disable=SC2154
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
#   bench/startup_memory.sh [--rooms N] [runs] [program] [seconds after the start]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rooms=0
if [ "${1:-}" = "--rooms" ]; then rooms=$2; shift 2; fi
runs=${1:-7}
program=${2:-"$root/build/apps/desktop/native/zorvel"}
settle=${3:-10}
build=${ZORVEL_BUILD_DIR:-$root/build}
# shellcheck source=bench/start_run.sh
. "$(dirname "$0")/start_run.sh"
tools=(Xvfb dbus-run-session setsid)
[ "$rooms" -gt 0 ] && tools+=(gnome-keyring-daemon secret-tool dbus-send)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
program_name=$(basename "$program")
backend_double=$build/testing/backend-double/zorvel-backend-double
media_double=$build/testing/media-server-double/zorvel-media-double

# kB of a field of smaps_rollup, 0 when the process is gone.
rollup() { awk -v field="$2:" '$1 == field { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

user=5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b
organization=0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a
network_id() { printf '00000000-0000-4000-8000-%012d' "$1"; }

# The default world's users and organisation, with N joined networks.
world() {
  local i networks=""
  for i in $(seq "$rooms"); do
    networks+="${networks:+,}{\"id\":\"$(network_id "$i")\",\"name\":\"Net $i\",\"binding_key\":\"net$i\",\"joined\":true,"
    networks+="\"operation_id\":null,\"rx\":true,\"tx\":true,\"ptt_required\":false,\"priority\":$i,"
    networks+="\"audio_policy\":\"MIX\",\"duck_db\":-12.0,\"participant_count\":1}"
  done
  cat <<JSON
{"minimum_client_version":"0.1.0",
 "users":[{"id":"$user","name":"Test Operator"}],
 "organizations":[{"id":"$organization","name":"Test Organisation","service_available":true,"client_access":true,
   "members":[{"user_id":"$user","display_name":"Operator One","regisseur":true}],
   "networks":[$networks]}],
 "spaces":[]}
JSON
}

preferences() {
  cat <<JSON
{"share_diagnostics":false,"discord_presence":false,"setup_completed":true,"schema_version":1,"language":"en",
 "input":null,"output":null,"mode":"HOLD","voice_activation":false,"open_zorvel_token":null,
 "network_change_sound":false,"bindings":[],"network_settings":{},"participant_volumes":{},
 "legacy_config_imported":true,"voice_level_calibrated":true,"radio_broadcast_volume":1.0,
 "active_network":"$(network_id 1)","organization":"$organization","operation":null}
JSON
}

# Starts a double reading control lines from a pipe and writing replies to
# another; sets the variables NAME_in and NAME_out to the shell's ends.
start_double() {
  local name=$1; shift
  mkfifo "$doubles_dir/$name.in" "$doubles_dir/$name.out"
  "$@" < "$doubles_dir/$name.in" > "$doubles_dir/$name.out" 2>> "${ZORVEL_BENCH_DOUBLES_LOG:-/dev/null}" &
  local to from
  exec {to}> "$doubles_dir/$name.in"
  exec {from}< "$doubles_dir/$name.out"
  printf -v "${name}_in" %s "$to"
  printf -v "${name}_out" %s "$from"
}

# Starts the two doubles of a run and exports what the program and
# bench/signed_in_start.sh take from the environment.
start_doubles() {
  doubles_dir=$(mktemp -d)
  local secret line
  secret=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  world > "$doubles_dir/world.json"
  start_double media "$media_double" --secret "$secret" --control stdin
  read -r line <&"$media_out"
  local media_port=${line##*:}
  start_double backend "$backend_double" --ca-file "$doubles_dir/ca.pem" --world "$doubles_dir/world.json" \
    --media-url "ws://127.0.0.1:$media_port" --media-secret "$secret" --control stdin
  read -r line <&"$backend_out"
  export ZORVEL_DEV_API_URL=${line#listening }
  export ZORVEL_DEV_CA_FILE=$doubles_dir/ca.pem
  echo "session $user 3600" >&"$backend_in"
  read -r line <&"$backend_out"
  export ZORVEL_BENCH_SESSION=${line#ok }
  # The user record and the operation list the page's shell asks for, which
  # the double's world does not hold.
  local me="{\"id\":\"$user\",\"name\":\"Test Operator\",\"discord_id\":\"100000000000000001\","
  me+="\"avatar\":null,\"tutorial_progress\":{\"client\":{\"completed\":true}}}"
  echo "script-always GET /api/v1/me 200 $me" >&"$backend_in"
  read -r line <&"$backend_out"
  echo "script-always GET /api/v1/me/operations 200 []" >&"$backend_in"
  read -r line <&"$backend_out"
  export ZORVEL_BENCH_PREFERENCES
  ZORVEL_BENCH_PREFERENCES=$(preferences)
}

stop_doubles() {
  { echo quit >&"$media_in"; } 2>/dev/null || true
  { echo quit >&"$backend_in"; } 2>/dev/null || true
  exec {media_in}>&- {media_out}<&- {backend_in}>&- {backend_out}<&-
  wait 2>/dev/null || true
  rm -rf "$doubles_dir"
}

# The number of the media double's rooms that hold a participant.
rooms_joined() {
  local reply
  echo list >&"$media_in"
  read -r reply <&"$media_out"
  grep -o '"participants":\[{' <<< "$reply" | wc -l
}

pss_all=(); rss_all=(); anon_all=()
declare -A by_role=() by_role_anon=()
for i in $(seq "$runs"); do
  joined=""
  if [ "$rooms" -gt 0 ]; then
    start_doubles
    start_run "$root/bench/signed_in_start.sh" "$program"
    for _ in $(seq 300); do
      [ "$(rooms_joined)" -ge "$rooms" ] && { joined=$(( $(now_ms) - run_start )); break; }
      sleep 0.1
    done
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
  if [ "$rooms" -gt 0 ]; then stop_doubles; else wait 2>/dev/null || true; fi
  note=""
  if [ "$rooms" -gt 0 ]; then
    note=", not all rooms joined"
    [ -n "$joined" ] && note=", all $rooms rooms joined $joined ms after the start"
  fi
  echo "run $i: PSS $(( total_pss / 1024 )) MiB, anonymous $(( total_anon / 1024 )) MiB, RSS $(( total_rss / 1024 )) MiB" \
    "(PSS/anonymous/RSS MiB:$parts; GL driver in:${gl:- none})$note"
  if [ -n "${pss[web]:-}" ] && { [ "$rooms" -eq 0 ] || [ -n "$joined" ]; }; then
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
