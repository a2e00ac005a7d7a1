#!/usr/bin/env bash
# Builds the release configuration in build-release/ and prints the speed table: every case a
# whole call on a generated file, next to the floors (the whole-file read, a std::from_chars
# loop over the whole file, an fscanf loop) measured in the same run. Arguments go to
# pelmora_speed: --mb N (file size, default 64), --rounds R (default 5), --dir DIR (keep the
# data files there), --only FILE[,FILE...].
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELMORA_JOBS:-$(nproc)}
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$jobs" --target pelmora_speed >/dev/null
build-release/bench/pelmora_speed "$@"
