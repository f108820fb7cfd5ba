#!/usr/bin/env bash
# Writes the seed inputs of signal_message_fuzz: conversations of a media
# server, each frame a 2-byte little-endian length and the SignalResponse in
# the protocol's binary form (encoded by protoc from the text below).
#   libs/rtc/fuzz/signal_seeds.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/corpus/signal_message_fuzz"
proto_dir="$here/../proto"
mkdir -p "$out"

frame() {  # text proto of one SignalResponse -> length-prefixed binary on stdout
  local bytes
  bytes=$(mktemp)
  printf '%s' "$1" | protoc --encode=zorvel.signal.SignalResponse -I"$proto_dir" "$proto_dir/signal.proto" > "$bytes"
  local n
  n=$(stat -c %s "$bytes")
  printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $((n >> 8)))"
  cat "$bytes"
  rm -f "$bytes"
}

join='join { room { sid: "RM_1" name: "room" } participant { sid: "PA_self" identity: "self" }
  other_participants { sid: "PA_b" identity: "bob" state: ACTIVE version: 1
    tracks { sid: "TR_b" type: AUDIO name: "microphone" source: MICROPHONE mid: "0" } }
  ice_servers { urls: "stun:stun.example.com:3478" } ping_interval: 5 ping_timeout: 15 }'
update='update { participants { sid: "PA_c" identity: "carol" state: ACTIVE version: 2
  tracks { sid: "TR_c" type: AUDIO muted: true source: MICROPHONE } } }'
gone='update { participants { sid: "PA_b" identity: "bob" state: DISCONNECTED version: 3 } }'
offer='offer { type: "offer" id: 1 sdp: "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:abcd\r\na=ice-pwd:abcdefghijklmnopqrstuvwx\r\na=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\na=setup:actpass\r\na=mid:0\r\na=sendonly\r\na=msid:PA_b|TR_b TR_b\r\na=rtpmap:111 opus/48000/2\r\n" }'
trickle='trickle { target: SUBSCRIBER candidateInit: "{\"candidate\":\"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}" }'
mute='mute { sid: "TR_self" muted: true }'
published='track_published { cid: "microphone" track { sid: "TR_self" type: AUDIO name: "microphone" source: MICROPHONE } }'
unpublished='track_unpublished { track_sid: "TR_self" }'
pong='pong_resp { last_ping_timestamp: 1700000000000 timestamp: 1700000000050 }'
leave_resume='leave { action: RESUME reason: SERVER_SHUTDOWN }'
leave='leave { action: DISCONNECT reason: PARTICIPANT_REMOVED }'
speakers='speakers_changed { speakers { sid: "PA_b" level: 0.5 active: true } }'

{ frame "$join"; } > "$out/join_only"
{ frame "$join"; frame "$update"; frame "$gone"; } > "$out/participants"
{ frame "$join"; frame "$offer"; frame "$trickle"; } > "$out/subscriber_offer"
{ frame "$join"; frame "$published"; frame "$mute"; frame "$unpublished"; } > "$out/own_track"
{ frame "$join"; frame "$pong"; frame "$speakers"; frame "$leave_resume"; } > "$out/resume"
{ frame "$join"; frame "$update"; frame "$leave"; } > "$out/removed"
{ frame 'leave { reason: ROOM_DELETED }'; } > "$out/refused"
