#!/usr/bin/env bash
# Builds the base and voice-engine test runners with ThreadSanitizer in
# build/tsan and runs them; any race report fails the run.
#   tsan.sh [--build-only | --no-build]
# The tests build it beside the other tests (--build-only) and run it among
# the timing-sensitive ones (--no-build), as its capture tests keep their timing.
set -euo pipefail
build_step=yes run_step=yes
case "${1:-}" in
  --build-only) run_step=no ;;
  --no-build) build_step=no ;;
  "") ;;
  *) echo "usage: $0 [--build-only | --no-build]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"
jobs="${ZORVEL_TSAN_JOBS:-2}"

if [ "$build_step" = yes ] && [ ! -f "$build/build.ninja" ]; then
  # TSan does not model the fences in Asio's reference counts and reports
  # their releases as races; without std::atomic Asio counts with plain
  # sequentially consistent atomics, which TSan follows.
  cmake -S "$root" -B "$build" -G Ninja -DZORVEL_SANITIZE_THREAD=ON -DZORVEL_BUILD_PAGE=OFF \
    "-DCMAKE_CXX_FLAGS=-DBOOST_ASIO_DISABLE_STD_ATOMIC -Wno-tsan" >/dev/null
fi
runners=(libs/base/zorvel_base_tests libs/audio-engine/zorvel_audio_engine_tests)
targets=()
for runner in "${runners[@]}"; do targets+=("$(basename "$runner")"); done
if [ "$build_step" = yes ]; then cmake --build "$build" -j "$jobs" --target "${targets[@]}"; fi
[ "$run_step" = yes ] || exit 0

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# Kernels with wide address randomisation break TSan's memory layout; running
# without randomisation avoids that where setarch can turn it off.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
for runner in "${runners[@]}"; do
  echo "== $runner"
  "${run[@]}" "$build/$runner" --gtest_brief=1
done
