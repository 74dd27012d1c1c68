#!/usr/bin/env bash
# The Windows suite under Wine: the cross-built tests through ctest (Wine is the toolchain's
# emulator), then the launcher's roads of the Linux build run against the Windows executables
# (VELA_WIN32_BIN_DIR), one at a time, served by the Linux stand-ins. Expects the Linux build
# in build/ (scripts/build.sh) and builds the Windows ones.
#
# Which build the suite runs against: the PE32 one (build-win32) where this host runs 32-bit
# programs, else the PE32+ one (build-win64) under Wine's 64-bit loader; the kernel may have its
# 32-bit emulation switched off, so runs-32bit.sh runs one to find out. VELA_WIN_ARCH=i686 or
# x86_64 forces the choice. The PE32 product is built and its resources checked either way.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ -n "${VELA_WIN_ARCH:-}" ]; then
  arch=$VELA_WIN_ARCH
  why="forced by VELA_WIN_ARCH=$arch"
elif probe=$(bash scripts/win32/runs-32bit.sh); then
  arch=i686
  why="this host runs 32-bit programs: $probe"
else
  arch=x86_64
  why="this host does not run 32-bit programs: $probe"
fi
case "$arch" in
  i686) suite="the PE32 build (i686, build-win32) under Wine's 32-bit loader" ;;
  x86_64) suite="the PE32+ build (x86-64, build-win64) under Wine's 64-bit loader" ;;
  *) echo "test.sh: VELA_WIN_ARCH must be i686 or x86_64, not '$arch'" >&2; exit 2 ;;
esac
echo "== Windows suite: $suite ($why)"

status=0
if [ "$arch" = i686 ]; then
  VELA_WIN_ARCH=i686 bash scripts/win32/build.sh
else
  VELA_WIN_ARCH=i686 VELA_WIN_TESTS=0 bash scripts/win32/build.sh
  VELA_WIN_ARCH=x86_64 bash scripts/win32/build.sh
fi
echo "== resources of the PE32 launcher"
bash scripts/win32/check-resources.sh build-win32/bin/velalauncher.exe i686 || status=1
if [ "$arch" = x86_64 ]; then
  echo "== resources of the PE32+ launcher"
  bash scripts/win32/check-resources.sh build-win64/bin/velalauncher.exe x86_64 || status=1
fi

export VELA_WIN_ARCH=$arch
source scripts/win32/wine-env.sh
bash scripts/win32/wine-prefix.sh

# Windows' own window tests need an X server for Wine's display driver.
display=""
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; bash scripts/win32/wine-kill.sh' EXIT
export DISPLAY="$display"
# Wine's session lives as long as the suite instead of starting again for every test. The
# build's test discovery may have left a session that is about to end: it goes first.
bash scripts/win32/wine-kill.sh
wineserver -p

(cd "$vela_win_build" && ctest --output-on-failure -j2 --timeout 600) || status=1
# Each road starts and ends a session of its own, from inside its process namespace, where it
# cannot end the suite's: that one ends here.
bash scripts/win32/wine-kill.sh

# The roads, in a process namespace of their own where the system allows it (as in
# scripts/test.sh).
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  unshare --pid --fork --mount-proc bash scripts/win32/roads.sh || status=1
else
  bash scripts/win32/roads.sh || status=1
fi
echo "== Windows suite ran against $suite ($why): $([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
