#!/usr/bin/env bash
# Installs what is needed, builds from nothing and runs every test: the Linux build's suite,
# then the Windows build's under Wine (scripts/win32/test.sh: the 32-bit build where this host
# runs 32-bit programs, else the 64-bit one; VELA_WIN_ARCH forces either), which the Linux build
# serves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
status=0
# The launcher looks for its client and its updater copy among all processes of the machine:
# where the system allows it, the tests run in a process namespace of their own, so that other
# installations' clients on this machine are neither waited for nor ended by them.
if unshare --pid --fork --mount-proc true 2> /dev/null; then
  (cd build && unshare --pid --fork --mount-proc ctest --output-on-failure -j2 --timeout 600) ||
    status=1
else
  (cd build && ctest --output-on-failure -j2 --timeout 600) || status=1
fi
bash scripts/win32/test.sh || status=1
exit $status
