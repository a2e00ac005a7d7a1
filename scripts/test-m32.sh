#!/usr/bin/env bash
# Builds pelmora for 32-bit x86 Linux (-m32, Debian's multilib compilers) and runs the whole
# test suite twice: with the SSE2 arithmetic the build uses, and with the x87 unit, where a
# double operation can round twice, so that the number conversion is shown correct on both.
#   scripts/test-m32.sh   in build-m32/ and build-m32-x87/
# PELMORA_JOBS sets the parallel build and test jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-multilib googletest zlib1g-dev:i386 libzstd-dev:i386

jobs=${PELMORA_JOBS:-$(nproc)}
toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i386.cmake")

# Debian ships GoogleTest for the machine's own word size only; build it for 32 bits from the
# packaged sources.
gtest=build-m32/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest/build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$PWD/$gtest/install"
  cmake --build "$gtest/build" -j "$jobs"
  cmake --install "$gtest/build"
fi

for variant in sse2 x87; do
  dir=build-m32
  sse2=ON
  if [ "$variant" = x87 ]; then
    dir=build-m32-x87
    sse2=OFF
  fi
  cmake -S . -B "$dir" "${toolchain[@]}" -DCMAKE_PREFIX_PATH="$PWD/$gtest/install" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_WERROR=ON -DPELMORA_BUILD_BENCH=OFF \
        -DPELMORA_X86_SSE2=$sse2
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
