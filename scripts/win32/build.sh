#!/usr/bin/env bash
# Builds the Windows executables of the width that VELA_WIN_ARCH names: i686 (the default) into
# build-win32/bin/ as PE32, x86_64 into build-win64/bin/ as PE32+. Installs the cross toolchain
# and Wine, builds the static dependencies once (cached in build-win32/deps or build-win64/deps),
# draws the built-in skin and the icon with the Linux build's generator, then cross-builds.
# VELA_WIN_TESTS=0 leaves the tests out: only the product and its tools are built, since the
# build lists each test program's cases by running it under Wine, which a host that cannot run
# that width cannot do. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/../.."
arch=${VELA_WIN_ARCH:-i686}
case "$arch" in
  i686) bits=32 ;;
  x86_64) bits=64 ;;
  *) echo "build.sh: VELA_WIN_ARCH must be i686 or x86_64, not '$arch'" >&2; exit 2 ;;
esac
tests=ON
[ "${VELA_WIN_TESTS:-1}" = 0 ] && tests=OFF
export VELA_WIN_ARCH=$arch
bash scripts/install-deps.sh
bash scripts/win32/install-toolchain.sh
bash scripts/win32/build-deps.sh "build-win$bits/deps"
# The skin generator draws with cairo: it is the Linux build's.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build --target vela-skin-gen
cmake -S . -B "build-win$bits" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw$bits.cmake" \
  -DVELA_HOST_SKIN_GEN="$PWD/build/bin/vela-skin-gen" -DVELA_TESTS="$tests" "$@"
cmake --build "build-win$bits"
