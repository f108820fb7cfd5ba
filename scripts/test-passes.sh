#!/usr/bin/env bash
# The two CTest passes of `./dev test`: everything but the timing-sensitive
# tests, then those two at a time with retries. Both passes always run; the
# script fails at the end when either failed, and says which.
#   test-passes.sh BUILD_DIR JOBS TIMING_REGEX [extra ctest arguments...]
set -uo pipefail
build=$1 jobs=$2 timing=$3
shift 3
ctest=${ZORVEL_CTEST:-ctest}

start=$SECONDS
first=0
"$ctest" --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 -E "$timing" "$@" || first=$?
echo "./dev: first test pass took $((SECONDS - start)) s (status $first)" >&2
start=$SECONDS
second=0
log="$build/Testing/timing-pass.log"
rm -f "$log"
"$ctest" --test-dir "$build" --output-on-failure -j 2 --timeout 600 --repeat until-pass:3 -R "$timing" -O "$log" "$@" ||
  second=$?
echo "./dev: timing-sensitive test pass took $((SECONDS - start)) s (status $second)" >&2
# A retry that saved a test still shows a test that does not hold on this machine.
retried=$(grep -oE 'Test +#[0-9]+: [^ ]+ \.* *\*\*\*(Failed|Timeout|Exception)' "$log" 2>/dev/null |
  awk '{print $3}' | sort -u | tr '\n' ' ')
[ -z "$retried" ] || echo "./dev: failed at least one try in the timing-sensitive pass: $retried" >&2

[ "$first" -eq 0 ] || echo "./dev: FAILED: the first test pass (status $first)" >&2
[ "$second" -eq 0 ] || echo "./dev: FAILED: the timing-sensitive test pass (status $second)" >&2
[ "$first" -eq 0 ] && [ "$second" -eq 0 ]
