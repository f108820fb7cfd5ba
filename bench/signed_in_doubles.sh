# shellcheck shell=bash
# Sourced by the benches that start the program signed in: a backend double
# and a media-server double on loopback, a world whose organisation has
# $rooms joined networks, a session the program's keyring is given
# (bench/signed_in_start.sh), preferences that choose the organisation, and
# speakers that talk in the rooms. Needs $build (the build directory) and
# $rooms; with $station 1 the organisation also has a radio station that
# the user may run.
#   start_doubles      starts both; exports what the program and signed_in_start.sh read
#   start_speakers [PAUSE]   one demo speaker in each room (PAUSE s between clips, default 0)
#   stop_doubles       ends the speakers and both doubles
#   rooms_joined       how many of the media double's rooms hold a participant
# media_in, media_out, backend_in and backend_out are set by start_double.
# shellcheck disable=SC2154
backend_double=$build/testing/backend-double/zorvel-backend-double
media_double=$build/testing/media-server-double/zorvel-media-double
speaker_program=$build/testing/demo/zorvel-demo-speaker
speaker_clips=$build/testing/demo/clips
speaker_pids=()

user=5f0e3b8a-2c1d-4e6f-9a7b-1c2d3e4f5a6b
organization=0d1e2f3a-4b5c-4d6e-8f7a-9b0c1d2e3f4a
network_id() { printf '00000000-0000-4000-8000-%012d' "$1"; }

# The default world's users and organisation, with N joined networks.
world() {
  local i networks="" radio=""
  for i in $(seq "$rooms"); do
    networks+="${networks:+,}{\"id\":\"$(network_id "$i")\",\"name\":\"Net $i\",\"binding_key\":\"net$i\",\"joined\":true,"
    networks+="\"operation_id\":null,\"rx\":true,\"tx\":true,\"ptt_required\":false,\"priority\":$i,"
    networks+="\"audio_policy\":\"MIX\",\"duck_db\":-12.0,\"participant_count\":1}"
  done
  if [ "${station:-0}" -eq 1 ]; then
    radio=',"capabilities":["radio.manage"],"station":{"id":"3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f",'
    radio+="\"organization_id\":\"$organization\",\"network_id\":null,\"name\":\"Test Radio\",\"network_name\":\"Command\","
    radio+='"enabled":true,"max_volume":1.0,"playback_state":"STOPPED","current_media_hash":null,"current_title":null,'
    radio+='"current_position_ms":0,"current_duration_ms":null,"revision":1,"source_kind":"AUTOMATION",'
    radio+='"source_user_id":null,"source_name":null,"automation_enabled":true,"automation_suspended":false,'
    radio+='"automation_repeat":true,"started_at":null}'
  fi
  cat <<JSON
{"minimum_client_version":"0.1.0",
 "users":[{"id":"$user","name":"Test Operator"}],
 "organizations":[{"id":"$organization","name":"Test Organisation","service_available":true,"client_access":true,
   "members":[{"user_id":"$user","display_name":"Operator One","regisseur":true}],
   "networks":[$networks]$radio}],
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
  local line
  doubles_secret=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  world > "$doubles_dir/world.json"
  start_double media "$media_double" --secret "$doubles_secret" --control stdin
  read -r line <&"$media_out"
  media_url="ws://127.0.0.1:${line##*:}"
  start_double backend "$backend_double" --ca-file "$doubles_dir/ca.pem" --world "$doubles_dir/world.json" \
    --media-url "$media_url" --media-secret "$doubles_secret" --control stdin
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

# The token reaches each speaker through its environment, not its command line.
start_speakers() {
  local pause=${1:-0} i token
  [ -x "$speaker_program" ] || { echo "needs $speaker_program (a build with the demo)" >&2; return 1; }
  for i in $(seq "$rooms"); do
    token=$(ZORVEL_MEDIA_DOUBLE_SECRET=$doubles_secret "$media_double" token --room "$(network_id "$i")" \
      --identity "speaker-$i" --name "Speaker $i")
    ZORVEL_DEMO_SPEAKER_TOKEN=$token "$speaker_program" --url "$media_url" --pause "$pause" "$speaker_clips"/clip-*.raw \
      >/dev/null 2>> "${ZORVEL_BENCH_DOUBLES_LOG:-/dev/null}" &
    speaker_pids+=("$!")
  done
}

stop_doubles() {
  if [ ${#speaker_pids[@]} -gt 0 ]; then
    kill "${speaker_pids[@]}" 2>/dev/null || true
    speaker_pids=()
  fi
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
