#!/usr/bin/env bash
# Builds the libFuzzer target (clang, AddressSanitizer and UBSan) and fuzzes for a bounded time,
# starting from the stored corpus; new inputs go to build-fuzz/corpus, never to fuzz/corpus.
#   scripts/fuzz.sh [SECONDS]   default 60; findings are written to build-fuzz/findings/
# PELMORA_FUZZ_SEED sets the fuzzer's seed (default 1, so that a run repeats the same inputs;
# 0 lets the fuzzer choose a new seed each run).
# PELMORA_JOBS sets the parallel build jobs (default: one per processor).
# Inputs grow up to 20000 bytes from the start (no length control), so that they cross the
# 4095-byte pieces of the terminator search and the block edges of the file reading.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-60}
jobs=${PELMORA_JOBS:-$(nproc)}
dir=build-fuzz
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DPELMORA_FUZZ=ON -DPELMORA_BUILD_BENCH=OFF \
      -DPELMORA_BUILD_CLI=OFF
cmake --build "$dir" -j "$jobs" --target pelmora_fuzzer
mkdir -p "$dir/corpus" "$dir/findings"
"$dir/fuzz/pelmora_fuzzer" -seed="${PELMORA_FUZZ_SEED:-1}" -dict=fuzz/pelmora.dict -max_total_time="$seconds" -timeout=20 \
    -max_len=20000 -len_control=0 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    "$dir/corpus" fuzz/corpus
