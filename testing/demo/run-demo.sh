#!/usr/bin/env bash
# The local demo: the backend double with the demo world, the media-server
# double, the demo speaker and the station's relay on loopback, then the
# program pointed at them,
# signed out, as the demo's first user. Quitting the program stops them all.
#   run-demo.sh BUILD_DIR [program arguments...]
#   run-demo.sh BUILD_DIR --second [program arguments...]
# --second starts the program for the demo's second user against the
# services of the running demo, found through its state file.
#
# Each user is a profile of its own (ZORVEL_DEV_PROFILE "demo1", "demo2"):
# its own configuration directory and keyring entry, both emptied at each
# start, so nothing of an earlier run (whose double has forgotten its
# sessions) is reused. Ports are picked afresh; everything else lives in a
# new private temporary directory that is removed on the way out.
#
# For tests: ZORVEL_DEMO_INPUT and ZORVEL_DEMO_OUTPUT (sound-server device
# names) skip the first-run setup with those devices.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-demo.sh BUILD_DIR [--second] [program arguments...]}" && pwd)
shift
second=0
if [ "${1:-}" = "--second" ]; then
  second=1
  shift
fi

program="$build/apps/desktop/native/zorvel"
media_double="$build/testing/media-server-double/zorvel-media-double"
backend_double="$build/testing/backend-double/zorvel-backend-double"
speaker="$build/testing/demo/zorvel-demo-speaker"
relay="$build/testing/demo/zorvel-demo-relay"
clips="$build/testing/demo/clips"
# The station's sample media: where the program's file dialog opens.
samples="$build/testing/demo/media"
# In a directory only this user can write to.
state_file="${XDG_RUNTIME_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}}/zorvel-demo-$(id -u).state"

# The demo world's ids.
harbour_network=0de30000-1a2b-4c3d-8e4f-100000000002
# The speaker is a member the backend lists on that network.
harbour_master=d1e0a5b2-0003-4c3d-8e4f-5a6b7c8d9e03
# The station broadcasts in its own room; the relay, a member of the
# station's network, says it there.
station_room=radio-0de30000-1a2b-4c3d-8e4f-000000000001
radio_network=0de30000-1a2b-4c3d-8e4f-100000000004
station_voice=d1e0a5b2-0004-4c3d-8e4f-5a6b7c8d9e04
invitation=demo-invitation-0123456789abcdefghijklmnopqrstuvw

say() { printf 'demo: %s\n' "$*" >&2; }

# The program's configuration home: XDG_CONFIG_HOME only when absolute.
config_home() {
  case ${XDG_CONFIG_HOME:-} in
    /*) printf '%s' "$XDG_CONFIG_HOME" ;;
    *) printf '%s' "$HOME/.config" ;;
  esac
}

# A profile's leftovers: its configuration directory and its keyring entry.
fresh_profile() {
  local profile=$1
  local dir
  dir="$(config_home)/com.zorvel.app.$profile"
  rm -rf -- "$dir"
  if command -v secret-tool >/dev/null; then
    timeout 10 secret-tool clear service com.zorvel.app account "discord-session.$profile" 2>/dev/null || true
  fi
  if [ -n "${ZORVEL_DEMO_INPUT:-}${ZORVEL_DEMO_OUTPUT:-}" ]; then
    mkdir -p "$dir"
    chmod 700 "$dir"
    printf '{"setup_completed":true,"legacy_config_imported":true,"input":%s,"output":%s}\n' \
      "$(device_json "${ZORVEL_DEMO_INPUT:-}")" "$(device_json "${ZORVEL_DEMO_OUTPUT:-}")" > "$dir/preferences.json"
  fi
}
device_json() { if [ -n "$1" ]; then printf '"pulse:%s"' "$1"; else printf 'null'; fi; }

# Waits for a child's "listening …" line; prints what follows "listening ".
listening() {
  local file=$1 pid=$2
  for _ in $(seq 1 200); do
    if grep -q '^listening ' "$file" 2>/dev/null; then
      sed -n 's/^listening //p' "$file" | head -n 1
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The running demo's state file, read as data (never run): true when it is
# ours and its launcher still runs.
read_state() {
  launcher_pid='' temp='' api_url='' ca_file='' media_url=''
  [ -f "$state_file" ] && [ -O "$state_file" ] || return 1
  local key value
  while IFS='=' read -r key value; do
    case $key in
      launcher_pid) launcher_pid=$value ;;
      temp) temp=$value ;;
      api_url) api_url=$value ;;
      ca_file) ca_file=$value ;;
      media_url) media_url=$value ;;
    esac
  done < "$state_file"
  [[ $launcher_pid =~ ^[0-9]+$ ]] && kill -0 "$launcher_pid" 2>/dev/null
}

run_program() {
  local profile=$1
  shift
  fresh_profile "$profile"
  # The update check asks the backend double too, and the managed yt-dlp
  # has no release to fetch (YouTube import says yt-dlp is unavailable):
  # the demo never leaves the machine.
  ZORVEL_DEV_PROFILE=$profile ZORVEL_DEV_API_URL=$api_url ZORVEL_DEV_CA_FILE=$ca_file \
    ZORVEL_DEV_UPDATE_URL="$api_url/updates/stable/{{target}}/{{arch}}/{{current_version}}" \
    ZORVEL_DEV_YTDLP_MANIFEST='{"version":"demo","assets":{}}' ZORVEL_DEV_YTDLP_SITE=$api_url \
    ZORVEL_DEV_MEDIA_DIR=$samples "$program" "$@" &
  program_pid=$!
}

if [ "$second" = 1 ]; then
  if ! read_state; then
    say "no demo is running; start it first with ./dev run"
    exit 1
  fi
  program_pid=
  stop_second() {
    trap - EXIT INT TERM HUP
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    rm -f "$temp/second.pid"
  }
  trap stop_second EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  run_program demo2 "$@"
  echo "$program_pid" > "$temp/second.pid"
  say "second user: sign in as Sam Demo"
  wait "$program_pid" || true
  exit 0
fi

if read_state; then
  say "a demo is running already; ./dev run --second starts the second user"
  exit 1
fi
rm -f "$state_file"

temp=$(mktemp -d "${TMPDIR:-/tmp}/zorvel-demo.XXXXXX")
chmod 700 "$temp"
children=()
program_pid=
stop_all() {
  trap - EXIT INT TERM HUP
  rm -f "$state_file"
  local pids=("${children[@]}")
  [ -n "$program_pid" ] && pids+=("$program_pid")
  [ -f "$temp/second.pid" ] && pids+=("$(cat "$temp/second.pid")")
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # A second instance is not our child: wait for it by polling.
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf -- "$temp"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# One secret per run, in the environment only.
ZORVEL_MEDIA_DOUBLE_SECRET=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
export ZORVEL_MEDIA_DOUBLE_SECRET

"$media_double" --host 127.0.0.1 --port 0 --control none > "$temp/media.out" 2> "$temp/media.log" &
children+=($!)
media=$(listening "$temp/media.out" "${children[-1]}") || { say "the media double did not start: $(cat "$temp/media.log")"; exit 1; }
media_url="ws://$media"

# Automation plays the tone bed, named by its digest as operators name
# media: an operator who has it carries on with it when taking control.
[ -f "$samples/Tone Bed.flac" ] || { say "the sample media are missing from $samples"; exit 1; }
tone_bed=$(sha256sum "$samples/Tone Bed.flac")
sed "s/@tone-bed-sha256@/${tone_bed%% *}/" "$here/demo-world.json" > "$temp/world.json"

ca_file="$temp/ca.pem"
"$backend_double" --ca-file "$ca_file" --host 127.0.0.1 --port 0 --media-url "$media_url" \
  --world "$temp/world.json" --control none > "$temp/backend.out" 2> "$temp/backend.log" &
children+=($!)
api_url=$(listening "$temp/backend.out" "${children[-1]}") || { say "the backend double did not start: $(cat "$temp/backend.log")"; exit 1; }

token=$("$media_double" token --room "$harbour_network" --identity "$harbour_master" --name "Harbour Master")
ZORVEL_DEMO_SPEAKER_TOKEN=$token "$speaker" --url "$media_url" --pause 4 "$clips"/clip-*.raw \
  > "$temp/speaker.out" 2> "$temp/speaker.log" &
children+=($!)

ZORVEL_DEMO_STATION_TOKEN=$("$media_double" token --room "$station_room" --identity harbour-fm-relay --no-publish) \
ZORVEL_DEMO_NETWORK_TOKEN=$("$media_double" token --room "$radio_network" --identity "$station_voice" --name "Harbour FM") \
  "$relay" --url "$media_url" > "$temp/relay.out" 2> "$temp/relay.log" &
children+=($!)
unset token ZORVEL_MEDIA_DOUBLE_SECRET

mkdir -p "$(dirname "$state_file")"
(
  umask 077
  printf 'launcher_pid=%s\ntemp=%s\napi_url=%s\nca_file=%s\nmedia_url=%s\n' \
    "$$" "$temp" "$api_url" "$ca_file" "$media_url" > "$state_file"
)

say "backend $api_url, media server $media_url, the Harbour Master speaks on Harbour Control"
say "sign in as Alex Demo (the browser may warn about the demo's own certificate: it is $ca_file)"
say "invitation link: https://zorvel.app/open-zorvel/$invitation"
say "the radio: Harbour FM on Harbour Radio; sample media in $samples"
say "second user: ./dev run --second"
run_program demo1 "$@"
wait "$program_pid" || true
