#!/bin/bash
# A stand-in for yt-dlp in tests: canned answers chosen by the address's
# "v=" or "list=" value, for the analysis (--dump-json) and the download
# (--extract-audio) command lines the program sends. A download makes real
# MP3 files with the ffmpeg that --ffmpeg-location names, at the -o template,
# and prints the --print line for each. When ZORVEL_FAKE_YTDLP_LOG names a
# file, each run appends its mode, its address and the ffmpeg it was given
# on one line, and each file a download writes on a line "wrote <path>".
set -u

url=${*: -1}
mode=analysis ffmpeg= template= print=
while [ $# -gt 0 ]; do
  case $1 in
    --extract-audio) mode=download ;;
    --ffmpeg-location) ffmpeg=$2; shift ;;
    -o) template=$2; shift ;;
    --print) print=$2; shift ;;
  esac
  shift
done
if [ -n "${ZORVEL_FAKE_YTDLP_LOG:-}" ]; then
  printf '%s %s ffmpeg=%s\n' "$mode" "$url" "$ffmpeg" >> "$ZORVEL_FAKE_YTDLP_LOG"
fi

key=${url##*[?&]v=}
[ "$key" = "$url" ] && key=${url##*[?&]list=}
key=${key%%&*}

fail() { echo "ERROR: $1" >&2; exit 1; }

# id, title, duration and index for each entry of the address, separated
# by tabs; the playlist's title beside it.
playlist=
entries() {
  case $key in
    single|hangdl|otherjob|link|noffmpeg|known|partial|partialhang|escapeexit) printf '%s\t%s\t%s\t%s\n' "${key}01" "One Song" 61.5 "" ;;
    grows) printf '%s\t%s\t%s\t%s\n' grows01 A 1 1 grows02 B 1 2 ;;
    pipes) printf '%s\t%s\t%s\t%s\n' "pipes01" "Left ||| Right" "10" "" ;;
    three) playlist="Three Songs"
      printf '%s\t%s\t%s\t%s\n' three01 First 60 1 three02 Second 90.25 2 three03 Third 30 3 ;;
    # An entry of that list on its own, as a download of its address.
    three01) printf '%s\t%s\t%s\t%s\n' three01 First 60 "" ;;
    three02) printf '%s\t%s\t%s\t%s\n' three02 Second 90.25 "" ;;
    three03) printf '%s\t%s\t%s\t%s\n' three03 Third 30 "" ;;
    big) playlist="Big List"
      for i in $(seq 1 251); do printf '%s\t%s\t%s\t%s\n' "big$i" "Song $i" 1 "$i"; done ;;
    n[0-9]*) playlist="List of ${key#n}"  # "n40": a list of 40
      for i in $(seq 1 "${key#n}"); do printf '%s\t%s\t%s\t%s\n' "$key-$i" "Song $i" 1 "$i"; done ;;
  esac
}

# Hangs with two children; ZORVEL_FAKE_YTDLP_HANG (seconds) marks them, so
# a test can look for what is left of them.
hang() { sleep "${ZORVEL_FAKE_YTDLP_HANG:-3171}" & sleep "${ZORVEL_FAKE_YTDLP_HANG:-3171}"; wait; exit 0; }

case $key in
  private) fail "[youtube] private: Private video. Sign in if you've been granted access to this video" ;;
  bot) fail "[youtube] bot: Sign in to confirm you’re not a bot. Use --cookies-from-browser or --cookies for the authentication." ;;
  broken) fail "[youtube] broken: Unable to extract initial player response" ;;
  hang) hang ;;
  garbage) echo "this is not JSON"; hang ;;
  # A child that leaves the process group, then a hang or a normal end.
  escape) setsid sleep "${ZORVEL_FAKE_YTDLP_HANG:-3171}" & hang ;;
  escapeexit) setsid sleep "${ZORVEL_FAKE_YTDLP_HANG:-3171}" & ;;
esac

if [ "$mode" = analysis ]; then
  # A channel that never ends: entries until the reader stops it.
  if [ "$key" = endless ]; then
    for ((i = 1; ; i++)); do
      printf '{"_type":"url","id":"endless%s","title":"Song %s","duration":1,"playlist_index":%s,"playlist_title":"Endless"}\n' \
        "$i" "$i" "$i"
    done
  fi
  entries > /dev/null  # sets the playlist title
  count=$(entries | wc -l)
  while IFS=$'\t' read -r id title duration index; do
    if [ -n "$playlist" ]; then
      printf '{"_type":"url","ie_key":"Youtube","id":"%s","url":"https://www.youtube.com/watch?v=%s","title":"%s","duration":%s,"playlist_index":%s,"playlist_id":"PL%s","playlist_title":"%s","playlist_count":%s,"extractor":"youtube:tab"}\n' \
        "$id" "$id" "$title" "$duration" "$index" "$key" "$playlist" "$count"
    else
      printf '{"id":"%s","title":"%s","duration":%s,"thumbnail":"https://i.ytimg.com/vi/%s/hqdefault.jpg","webpage_url":"https://www.youtube.com/watch?v=%s","extractor":"youtube"}\n' \
        "$id" "$title" "$duration" "$id" "$id"
    fi
  done < <(entries)
  exit 0
fi

# The download.
[ "$print" = 'after_move:%(.{id,title,filepath})j' ] || { echo "fake yt-dlp: unexpected --print $print" >&2; exit 2; }
[ -n "$template" ] || { echo "fake yt-dlp: no -o" >&2; exit 2; }
[ "$key" = hangdl ] && hang
# A run that writes part of its files, then fails or hangs.
if [ "$key" = partial ] || [ "$key" = partialhang ]; then
  path=${template//%(id)s/${key}01}
  path=${path//%%/%}
  echo "half a download" > "${path//%(ext)s/webm}.part"
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "sine=frequency=555:duration=1" -c:a libmp3lame "${path//%(ext)s/mp3}" || exit 1
  [ -n "${ZORVEL_FAKE_YTDLP_LOG:-}" ] && echo "wrote ${path//%(ext)s/mp3}" >> "$ZORVEL_FAKE_YTDLP_LOG"
  [ "$key" = partialhang ] && hang
  fail "unable to download video data: HTTP Error 403: Forbidden"
fi
# A list that grew past 250 since its analysis, and a yt-dlp that ignores
# --playlist-end: one real file, reported 251 times.
if [ "$key" = grows ]; then
  path=${template//%(id)s/grows01}
  path=${path//%(ext)s/mp3}
  "$ffmpeg" -nostdin -v error -y -f lavfi -i "sine=frequency=777:duration=1" -c:a libmp3lame "$path" || exit 1
  for i in $(seq 1 251); do printf '{"id": "grows01", "title": "A", "filepath": "%s"}\n' "$path"; done
  exit 0
fi
[ "$key" = noffmpeg ] && fail "Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path using --ffmpeg-location"
[ -x "$ffmpeg" ] || fail "Postprocessing: ffmpeg not found. Please install or provide the path using --ffmpeg-location"
downloads=$(dirname "$template")
frequency=$((200 + RANDOM % 2000))
while IFS=$'\t' read -r id title duration index; do
  path=${template//%(id)s/$id}
  path=${path//%(ext)s/mp3}
  path=${path//%%/%}
  case $key in
    otherjob) path="$downloads/00000000-0000-4000-8000-000000000000-$id.mp3" ;;
    link) outside="$(dirname "$downloads")/outside-$id.mp3"
      "$ffmpeg" -nostdin -v error -y -f lavfi -i "sine=frequency=$frequency:duration=1" -c:a libmp3lame "$outside" || exit 1
      ln -sf "$outside" "$path" ;;
  esac
  # "known" makes the same audio every time, so its second download is a known content.
  [ "$key" = known ] && frequency=200
  if [ "$key" != link ]; then
    "$ffmpeg" -nostdin -v error -y -f lavfi -i "sine=frequency=$frequency:duration=1" -c:a libmp3lame "$path" || exit 1
  fi
  frequency=$((frequency + 50 + RANDOM % 400))
  [ -n "${ZORVEL_FAKE_YTDLP_LOG:-}" ] && echo "wrote $path" >> "$ZORVEL_FAKE_YTDLP_LOG"
  printf '{"id": "%s", "title": "%s", "filepath": "%s"}\n' "$id" "$title" "$path"
done < <(entries)
exit 0
