#!/usr/bin/env bash
# Builds the base and voice-engine test runners with ThreadSanitizer in
# build/tsan and runs them; any race report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/tsan"
jobs="${ZORVEL_TSAN_JOBS:-2}"

if [ ! -f "$build/build.ninja" ]; then
  # TSan does not model the fences in Asio's reference counts and reports
  # their releases as races; without std::atomic Asio counts with plain
  # sequentially consistent atomics, which TSan follows.
  cmake -S "$root" -B "$build" -G Ninja -DZORVEL_SANITIZE_THREAD=ON -DZORVEL_BUILD_PAGE=OFF \
    "-DCMAKE_CXX_FLAGS=-DBOOST_ASIO_DISABLE_STD_ATOMIC -Wno-tsan" >/dev/null
fi
runners=(libs/base/zorvel_base_tests libs/audio-engine/zorvel_audio_engine_tests)
targets=()
for runner in "${runners[@]}"; do targets+=("$(basename "$runner")"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
# Kernels with wide address randomisation break TSan's memory layout; running
# without randomisation avoids that where setarch can turn it off.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
for runner in "${runners[@]}"; do
  echo "== $runner"
  "${run[@]}" "$build/$runner" --gtest_brief=1
done
