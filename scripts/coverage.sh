#!/usr/bin/env bash
# Prints the line and branch coverage of pelmora/ by the whole test suite (a measure, not a gate).
# Builds with clang's source-based coverage in build-coverage/, runs the tests there, and reports
# with llvm-cov; `--show` also writes an annotated listing to build-coverage/coverage.txt.
# PELMORA_JOBS sets the parallel build and test jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
# clang 14's own tools (Debian's llvm-14): the profile format must match the compiler's.
scripts/install-deps.sh llvm-14

dir=build-coverage
jobs=${PELMORA_JOBS:-$(nproc)}
flags="-fprofile-instr-generate -fcoverage-mapping"
profdata=llvm-profdata-14
cov=llvm-cov-14

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DPELMORA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "$jobs"

profiles="$PWD/$dir/profiles"
rm -rf "$profiles"
mkdir -p "$profiles"
# One profile per process (%p) and binary (%m): tests run in parallel and load the module.
LLVM_PROFILE_FILE="$profiles/%p-%m.profraw" \
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure >/dev/null ||
  echo "note: some tests failed; the figures below are of the run as it went"

"$profdata" merge -sparse -o "$dir/coverage.profdata" "$profiles"/*.profraw

# Every program that runs extension code: the test programs, the module and the command.
objects=()
for binary in "$dir"/tests/*_test "$dir"/fuzz/*replay* "$dir"/pelmora.qelx64 "$dir"/cli/pelmora; do
  [ -x "$binary" ] && objects+=(-object "$binary")
done

"$cov" report "${objects[@]:1}" -instr-profile="$dir/coverage.profdata" \
  --show-branch-summary pelmora/*.cpp pelmora/*.h
if [ "${1:-}" = "--show" ]; then
  "$cov" show "${objects[@]:1}" -instr-profile="$dir/coverage.profdata" \
    --show-branches=count pelmora/*.cpp pelmora/*.h >"$dir/coverage.txt"
  echo "annotated listing: $dir/coverage.txt"
fi
