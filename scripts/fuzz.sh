#!/usr/bin/env bash
# Builds the records fuzz target with clang's libFuzzer (address and
# undefined-behaviour checks on) in its own cached build directory, then runs
# it for a bounded time. New inputs go to the build directory's corpus, never
# to the seeds in the tree; a crashing input is kept under artifacts/.
#   scripts/fuzz.sh [--seconds N] [--workers N] [-- libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source_dir="$root/apps/desktop/native/fuzz"
build="${ZORVEL_FUZZ_DIR:-$root/build/fuzz}"
seconds=10
workers=1
extra=()

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--seconds N] [--workers N] [-- libFuzzer options...]" >&2; exit 2 ;;
  esac
done

compiler=""
for candidate in clang++-16 clang++-17 clang++-18 clang++-19 clang++; do
  if command -v "$candidate" >/dev/null 2>&1; then compiler=$(command -v "$candidate"); break; fi
done
if [ -z "$compiler" ]; then
  echo "fuzz: no clang++ found (scripts/setup.sh installs clang-16)" >&2
  exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
fi
cmake --build "$build" -j 4 >/dev/null

mkdir -p "$build/corpus" "$build/artifacts"
options=(
  -max_total_time="$seconds"
  -timeout=10
  -rss_limit_mb=2048
  -max_len=8192
  -dict="$source_dir/records.dict"
  -artifact_prefix="$build/artifacts/"
  -print_final_stats=1
)
if [ "$workers" -gt 1 ]; then
  options+=(-workers="$workers" -jobs="$workers")
fi
cd "$build"
exec "$build/records_fuzz" "${options[@]}" "${extra[@]}" "$build/corpus" "$source_dir/corpus"
