#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses what was installed as a user and another
# host program would, away from the build folder: the command on an example, a program built
# against the CMake package, and one built with the pkg-config file.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR CXX [CXXFLAGS]
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") libdir=$3 cxx=$4 flags=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }
# Compares a command's output with the expected text, printing both when they differ.
expect_output() {
    local expected=$1; shift
    local actual
    actual=$("$@") || fail "failed: $*"
    [ "$actual" = "$expected" ] || fail "$*: expected"$'\n'"$expected"$'\n'"got"$'\n'"$actual"
}

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pelmora "$libdir/libveskar_host.so" "$libdir/pelmora/pelmora.qelx64" \
        include/host/veskar_api.h include/host/host.h share/man/man1/pelmora.1 \
        share/bash-completion/completions/pelmora "$libdir/cmake/pelmora/pelmoraConfig.cmake" \
        "$libdir/pkgconfig/pelmora.pc"; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done

# The installed command, run from elsewhere with nothing pointing at the build: it loads the
# installed host library and module.
cp "$source/examples/readings.txt" "$source/examples/matrix.txt" "$work/"
cd "$work"
unset PELMORA_MODULE LD_LIBRARY_PATH
host_library=$(ldd "$prefix/bin/pelmora" | awk '$1 == "libveskar_host.so" { print $3 }')
[ "$(realpath "$host_library")" = "$(realpath "$prefix/$libdir/libveskar_host.so")" ] ||
    fail "the command loads the host library from '$host_library'"
expect_output "module: $(realpath "$prefix/$libdir/pelmora/pelmora.qelx64")" \
    bash -c "'$prefix/bin/pelmora' --version | tail -n 1"
expect_output "row  1        2       3
  1  R001  12.4  1013.2
  2  R002  12.9  1012.8
(only the first 2 rows were read)" "$prefix/bin/pelmora" --head 2 -H 2 -c shell readings.txt '%s%f%f'

columns="4 x 4
column 1: sum 28.75
column 2: sum 33
column 3: sum 30.5
column 4: sum 24.125"

# A host program of its own, built against the installed CMake package.
cmake -S "$source/examples/host_program" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null ||
    fail "find_package(pelmora) failed"
cmake --build "$work/consumer" >/dev/null || fail "the program does not build with the package"
expect_output "$columns" "$work/consumer/read_columns" matrix.txt

# The same program built with the pkg-config file.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
module=$(pkg-config --variable=module pelmora)
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $flags $(pkg-config --cflags pelmora) -DPELMORA_MODULE="\"$module\"" \
    "$source/examples/host_program/main.cpp" $(pkg-config --libs pelmora) -o "$work/pc_program" ||
    fail "the program does not build with pkg-config"
expect_output "$columns" "$work/pc_program" matrix.txt
