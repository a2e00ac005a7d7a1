#!/usr/bin/env bash
# Installs the Debian packages the project needs that a fresh machine of this kind lacks, and
# those of the packages named on the command line that are missing (a NAME:i386 package adds
# that architecture first).
#   scripts/install-deps.sh [PACKAGE...]
set -euo pipefail
needed=()
dpkg -s nlohmann-json3-dev >/dev/null 2>&1 || needed+=(nlohmann-json3-dev)
dpkg -s libgtest-dev >/dev/null 2>&1 || needed+=(libgtest-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || needed+=(libbenchmark-dev)
dpkg -s libfast-float-dev >/dev/null 2>&1 || needed+=(libfast-float-dev)
command -v cmake >/dev/null 2>&1 || needed+=(cmake)
command -v pkg-config >/dev/null 2>&1 || needed+=(pkgconf)
command -v clang++ >/dev/null 2>&1 || needed+=(clang)
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || needed+=(libclang-rt-14-dev)
dpkg -s locales >/dev/null 2>&1 || needed+=(locales)
# Compressed files: gzip (required) and zstd (used where found).
dpkg -s zlib1g-dev >/dev/null 2>&1 || needed+=(zlib1g-dev)
dpkg -s libzstd-dev >/dev/null 2>&1 || needed+=(libzstd-dev)
# The Python module (PELMORA_PYTHON, on in scripts/test.sh), the package build (pyproject.toml),
# its test of a wheel in a virtual environment, the type check, the DataFrames of read_table and
# Dask for pelmora.dask.
for package in python3-dev pybind11-dev python3-numpy python3-pytest python3-setuptools \
    python3-wheel python3-build python3-pip python3-venv python3-mypy python3-pandas \
    python3-dask python3-distributed "$@"; do
  dpkg -s "$package" >/dev/null 2>&1 || needed+=("$package")
done
if [ ${#needed[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  if printf '%s\n' "${needed[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${needed[@]}"
fi

# A locale with a decimal comma lets the tests show that numbers read the same in any locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "note: could not make the de_DE.UTF-8 locale"
  fi
fi
