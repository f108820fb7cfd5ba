#!/usr/bin/env bash
# Runs a command inside the desktop services the system tests need:
# a private D-Bus session, Xvfb, an unlocked Secret Service keyring and a
# PulseAudio daemon with null sinks (ci_sink, ci_mic_feed, and ci_mic which
# replays what is played into ci_mic_feed). Everything stops with the command.
#
# Exported to the command: DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER,
# ZORVEL_TEST_SERVICES=1. Tests that need a service of their own (a second
# bus, a sway compositor) start it themselves.
set -euo pipefail

if [ -z "${ZORVEL_SERVICES_INNER:-}" ]; then
  export ZORVEL_SERVICES_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

runtime=$(mktemp -d /tmp/zorvel-services.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
# A service that does not come up stops the run here, with its log, rather
# than leaving every test to wait on it and fail its own way.
give_up() {
  echo "with-services.sh: $1 did not start; its log:" >&2
  tail -n 20 "$2" >&2 || true
  exit 1
}
alive() { kill -0 "$1" 2>/dev/null; }

# Xvfb picks a free display and reports it through a pipe.
exec 5> "$runtime/display"
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
for _ in $(seq 300); do [ -s "$runtime/display" ] && break; alive "${pids[-1]}" || break; sleep 0.05; done
[ -s "$runtime/display" ] || give_up Xvfb "$runtime/xvfb.log"
export DISPLAY=":$(tr -d '\n' < "$runtime/display")"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11 LIBGL_ALWAYS_SOFTWARE=1

# The keyring needs a password to create its login collection; wait until it
# owns its bus name before any client can touch it.
if command -v gnome-keyring-daemon >/dev/null; then
  (printf 'ci-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$runtime/keyring.log" 2>&1) &
  pids+=($!)
  keyring_up() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
  }
  for _ in $(seq 300); do keyring_up && break; alive "${pids[-1]}" || break; sleep 0.05; done
  keyring_up || give_up gnome-keyring-daemon "$runtime/keyring.log"
fi

mkdir -p "$runtime/pulse"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
  -L "module-native-protocol-unix socket=$runtime/pulse/native auth-anonymous=1" \
  -L "module-null-sink sink_name=ci_sink format=s16le rate=48000 channels=2" \
  -L "module-null-sink sink_name=ci_mic_feed format=s16le rate=48000 channels=1" \
  -L "module-remap-source source_name=ci_mic master=ci_mic_feed.monitor" \
  >"$runtime/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$runtime/pulse/native"
for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; alive "${pids[-1]}" || break; sleep 0.05; done
pactl info >/dev/null 2>&1 || give_up PulseAudio "$runtime/pulse.log"

export ZORVEL_TEST_SERVICES=1
"$@"
