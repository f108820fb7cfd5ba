#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-
# behaviour checks on) in their own cached build directory (cmake/fuzz), then
# runs the named targets, or all of them, one after the other. New inputs go
# to the build directory's corpus, never to the seeds in the tree; a crashing
# input is kept under artifacts/<target>/, each run's log under logs/.
#   scripts/fuzz.sh [--seconds N] [--runs N] [--workers N] [--build-only | --no-build]
#                   [--list] [TARGET... | all] [-- libFuzzer options...]
# A run ends after N seconds (default 10) or N executions, whichever comes first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZORVEL_FUZZ_DIR:-$root/build/fuzz}"
seconds=10
runs=-1
workers=1
build_step=yes
run_step=yes
list=no
targets=()
extra=()

usage() {
  echo "usage: $0 [--seconds N] [--runs N] [--workers N] [--build-only | --no-build] [--list]" \
       "[TARGET... | all] [-- libFuzzer options...]" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --build-only) run_step=no; shift ;;
    --no-build) build_step=no; shift ;;
    --list) list=yes; shift ;;
    --) shift; extra=("$@"); break ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
  esac
done

if [ "$build_step" = yes ]; then
  compiler=""
  for candidate in clang++-16 clang++-17 clang++-18 clang++-19 clang++; do
    if command -v "$candidate" >/dev/null 2>&1; then compiler=$(command -v "$candidate"); break; fi
  done
  if [ -z "$compiler" ]; then
    echo "fuzz: no clang++ found (scripts/setup.sh installs clang-16)" >&2
    exit 1
  fi
  c_compiler="${compiler/clang++/clang}"
  # A cache made from another source folder (an older layout, a moved
  # checkout) cannot be reused; the corpus and artifacts beside it stay.
  if [ -f "$build/CMakeCache.txt" ] &&
     ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root/cmake/fuzz" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles" "$build/build.ninja"
  fi
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root/cmake/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_C_COMPILER="$c_compiler" >/dev/null
  fi
  cmake --build "$build" -j 4 >/dev/null
fi
if [ ! -f "$build/targets/all" ]; then
  echo "fuzz: nothing built in $build (run without --no-build first)" >&2
  exit 1
fi
if [ "$list" = yes ]; then
  cat "$build/targets/all"
  exit 0
fi
[ "$run_step" = yes ] || exit 0

if [ ${#targets[@]} -eq 0 ] || [ "${targets[0]}" = all ]; then
  mapfile -t targets < "$build/targets/all"
fi

status=0
for target in "${targets[@]}"; do
  if [ ! -f "$build/targets/$target" ] || [ ! -x "$build/$target" ]; then
    echo "fuzz: no target $target (see --list)" >&2
    exit 2
  fi
  seeds=$(sed -n 's/^seeds=//p' "$build/targets/$target")
  dict=$(sed -n 's/^dict=//p' "$build/targets/$target")
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/logs"
  options=(
    -max_total_time="$seconds"
    -runs="$runs"
    -timeout=10
    -rss_limit_mb=2048
    -max_len=8192
    -artifact_prefix="$build/artifacts/$target/"
    -print_final_stats=1
  )
  [ -n "$dict" ] && options+=(-dict="$dict")
  if [ "$workers" -gt 1 ]; then
    options+=(-workers="$workers" -jobs="$workers")
  fi
  echo "fuzz: $target" >&2
  # Runs from the build directory: -jobs writes its logs to the working directory.
  if ! (cd "$build" && "$build/$target" "${options[@]}" "${extra[@]}" "$build/corpus/$target" "$seeds" \
        2>&1 | tee "$build/logs/$target.log" | grep -E '^(#[0-9]+[[:space:]]+(DONE|INITED)|stat::|==[0-9]+==ERROR|SUMMARY|fuzz)' >&2
        exit "${PIPESTATUS[0]}"); then
    status=1
    echo "fuzz: $target found a fault; see $build/logs/$target.log and $build/artifacts/$target/" >&2
  fi
done
exit $status
