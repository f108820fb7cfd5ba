# Sourced by the start-up benches: one start of the program on a fresh X
# server, bus and home, and its end, which also ends what the run's bus
# started (the keyring and the accessibility bus leave the program's process
# group, so they are found by a mark in their environment).
#   start_run PROGRAM [ARG...]   sets run_dir, run_app (the process group), run_start (ms), DISPLAY
#   end_run             ends everything of the run; prints how many outlived the group
#   run_pids            the run's processes
#   run_cpu_ms          CPU time (user and system) the run's live processes used so far
#   median VALUE...     the median, or "none"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start_run() {
  run_dir=$(mktemp -d)
  exec 5> "$run_dir/display"
  Xvfb -displayfd 5 -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  run_xvfb=$!
  exec 5>&-
  for _ in $(seq 100); do [ -s "$run_dir/display" ] && break; sleep 0.02; done
  export DISPLAY=":$(tr -d '\n' < "$run_dir/display")"
  run_start=$(now_ms)
  # The update check asks a closed loopback port, as the tests' desktops do: a
  # start-up timed here must not wait on the network's name look-ups.
  ZORVEL_DEV_UPDATE_URL="https://127.0.0.1:9/updates/stable/{{target}}/{{arch}}/{{current_version}}" \
  ZORVEL_BENCH_RUN=$run_dir HOME=$run_dir XDG_CONFIG_HOME=$run_dir/c XDG_DATA_HOME=$run_dir/d \
    XDG_CACHE_HOME=$run_dir/cache XDG_RUNTIME_DIR=$run_dir GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 \
    setsid dbus-run-session -- "$@" >"$run_dir/log" 2>&1 &
  run_app=$!
}

run_pids() {
  grep -lsxzF "ZORVEL_BENCH_RUN=$run_dir" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}

run_cpu_ms() {
  local pid stat fields total=0
  for pid in $(run_pids); do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    read -ra fields <<< "${stat##*) }"
    total=$(( total + fields[11] + fields[12] ))
  done
  echo $(( total * 1000 / $(getconf CLK_TCK) ))
}

end_run() {
  local pids strays
  kill -TERM -- "-$run_app" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$run_app" 2>/dev/null || break; sleep 0.02; done
  strays=$(run_pids | wc -l)
  for _ in $(seq 100); do
    pids=$(run_pids)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 0.05
  done
  pids=$(run_pids)
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  kill "$run_xvfb" 2>/dev/null || true
  rm -rf "$run_dir"
  echo "$strays"
}

median() {
  [ $# -gt 0 ] || { echo "none"; return; }
  local sorted
  mapfile -t sorted < <(printf '%s\n' "$@" | sort -n)
  echo "${sorted[$(( ${#sorted[@]} / 2 ))]}"
}
