#!/usr/bin/env bash
# Builds the 32-bit Windows executables into build-win32/bin/: installs the cross toolchain and
# Wine, builds the static dependencies once (cached in build-win32/deps), draws the built-in
# skin and the icon with the Linux build's generator, then cross-builds. Extra arguments go to
# CMake.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh
bash scripts/win32/install-toolchain.sh
bash scripts/win32/build-deps.sh build-win32/deps
# The skin generator draws with cairo: it is the Linux build's.
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build --target vela-skin-gen
cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
  -DVELA_HOST_SKIN_GEN="$PWD/build/bin/vela-skin-gen" "$@"
cmake --build build-win32
