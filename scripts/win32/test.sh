#!/usr/bin/env bash
# The Windows suite under Wine: the cross-built tests through ctest (Wine is the toolchain's
# emulator), then the launcher's roads of the Linux build run against the Windows executables
# (VELA_WIN32_BIN_DIR), one at a time, served by the Linux stand-ins. Expects the Linux build
# in build/ (scripts/build.sh) and builds the Windows one.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/win32/build.sh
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

status=0
(cd build-win32 && ctest --output-on-failure -j2 --timeout 600) || status=1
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
exit $status
