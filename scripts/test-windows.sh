#!/usr/bin/env bash
# Cross-builds pelmora for 32-bit Windows with Debian's mingw-w64 compiler (pelmora.qelw32, the
# host DLL, pelmora.exe and the tests) in build-win/, checks what the module exports and runs
# the tests under wine.
# PELMORA_JOBS sets the parallel build and test jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh g++-mingw-w64-i686-posix googletest wine wine32:i386 \
  libz-mingw-w64-dev

dir=build-win
jobs=${PELMORA_JOBS:-$(nproc)}
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DPELMORA_WERROR=ON \
  -DPELMORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j "$jobs"

# The module exports its entry point and nothing else.
exports=$(i686-w64-mingw32-objdump -p "$dir/pelmora.qelw32" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NR > 1 && NF { print $NF }')
if [ "$exports" != "qelFunction" ]; then
  echo "pelmora.qelw32 exports: ${exports:-nothing}; expected qelFunction only" >&2
  exit 1
fi

# One fresh wine prefix for the run, and one wine server kept up for all its programs.
export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver --persistent
trap 'wineserver --kill' EXIT
wineboot --init >/dev/null 2>&1
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
