#!/usr/bin/env bash
# Builds the payload fuzz target under AddressSanitizer + UndefinedBehaviorSanitizer in its own
# build directory and runs it for a bounded time. The seeds in fuzz/corpus are copied to a
# scratch corpus first, so a run never changes the tree; crash files land in the build directory.
#   scripts/fuzz.sh [seconds, default 60] [more fuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

# libFuzzer needs clang, but a clang older than 16 cannot compile libstdc++'s <expected>. Then
# the target is built with g++ and runs under fuzz/standalone_driver.cpp instead.
compiler=g++
if command -v clang++ >/dev/null &&
  printf '#include <expected>\nstd::expected<int, int> e = 1;\n' | clang++ -std=c++2b -fsyntax-only -x c++ - 2>/dev/null; then
  compiler=clang++
fi
build="build/fuzz-${compiler%++}"
echo "fuzz: building with $compiler in $build"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRINDLE_BUILD_APP=OFF -DBRINDLE_BUILD_TESTS=OFF -DBRINDLE_FUZZ=ON -DBRINDLE_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target payload_fuzz -j"${BRINDLE_FUZZ_JOBS:-2}"

rm -rf "$build/corpus"
mkdir -p "$build/corpus"
cp fuzz/corpus/* "$build/corpus/"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
exec ./fuzz/payload_fuzz -max_total_time="$seconds" -timeout=10 "$@" corpus
