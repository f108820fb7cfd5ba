#!/usr/bin/env bash
# Run inside a start's bus by the memory bench: unlocks a keyring holding the
# session in ZORVEL_BENCH_SESSION, writes the preferences in
# ZORVEL_BENCH_PREFERENCES, then becomes the program ($1).
set -euo pipefail
printf bench-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
printf %s "$ZORVEL_BENCH_SESSION" |
  secret-tool store --label=session service com.zorvel.app account discord-session
unset ZORVEL_BENCH_SESSION
mkdir -p "$XDG_CONFIG_HOME/com.zorvel.app"
printf %s "$ZORVEL_BENCH_PREFERENCES" > "$XDG_CONFIG_HOME/com.zorvel.app/preferences.json"
exec "$@"
