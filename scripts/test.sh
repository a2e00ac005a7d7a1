#!/usr/bin/env bash
# Builds pelmora and runs the whole test suite.
#   scripts/test.sh             gcc, warnings as errors, in build/
#   scripts/test.sh --sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer, in
#                               build-sanitize/; any report fails the run. Files are read in
#                               blocks of a few bytes there, so every block edge is crossed
#   scripts/test.sh --tsan      clang with ThreadSanitizer, in build-tsan/: the tests of what
#                               runs on several threads; any report fails the run
# PELMORA_JOBS sets the parallel build and test jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

targets=()
tests=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  config=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DPELMORA_SANITIZE=ON -DPELMORA_BUILD_BENCH=OFF -DPELMORA_PYTHON=ON
          -DPELMORA_TINY_BLOCKS=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DPELMORA_TSAN=ON -DPELMORA_BUILD_BENCH=OFF)
  export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
  targets=(--target parallel_test)
  tests=(-R 'ParallelReader')
else
  dir=build
  config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_PYTHON=ON)
fi

jobs=${PELMORA_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DPELMORA_WERROR=ON "${config[@]}"
cmake --build "$dir" -j "$jobs" "${targets[@]}"
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${tests[@]}"
