#!/usr/bin/env bash
# test-passes.sh with a stand-in ctest: a failing pass never keeps the other
# from running, and the end status says whether either failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Logs which pass ran; fails the pass named in FAIL_PASSES ("first", "second").
cat > "$work/ctest" <<'STUB'
#!/usr/bin/env bash
pass=second
for arg in "$@"; do [ "$arg" = -E ] && pass=first; done
echo "$pass $*" >> "$STUB_LOG"
case " $FAIL_PASSES " in *" $pass "*) exit 8 ;; esac
exit 0
STUB
chmod +x "$work/ctest"

failures=0
check() {  # name, failing passes, expected status (0 or nonzero), expected stderr word
  local name=$1 failing=$2 expected=$3 word=$4
  : > "$work/log"
  STUB_LOG="$work/log" FAIL_PASSES="$failing" ZORVEL_CTEST="$work/ctest" \
    "$here/../test-passes.sh" build 3 '^Timing[.]' -L fast 2> "$work/err"
  local status=$?
  local ran
  ran=$(cut -d' ' -f1 "$work/log" | tr '\n' ' ')
  if [ "$ran" != "first second " ]; then
    echo "$name: passes run: '$ran', expected both"; failures=$((failures + 1))
  fi
  if { [ "$expected" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$expected" != 0 ] && [ "$status" -eq 0 ]; }; then
    echo "$name: status $status, expected $expected"; failures=$((failures + 1))
  fi
  if [ -n "$word" ] && ! grep -q "$word" "$work/err"; then
    echo "$name: standard error lacks '$word':"; cat "$work/err"; failures=$((failures + 1))
  fi
  if ! grep -q -- '-L fast' "$work/log"; then
    echo "$name: extra arguments not passed on"; failures=$((failures + 1))
  fi
}

check "both pass" "" 0 ""
check "first fails" "first" 1 "FAILED: the first test pass"
check "second fails" "second" 1 "FAILED: the timing-sensitive test pass"
check "both fail" "first second" 1 "FAILED: the timing-sensitive test pass"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
