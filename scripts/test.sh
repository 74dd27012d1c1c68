#!/usr/bin/env bash
# Installs what is needed, builds from nothing and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
# The launcher looks for its client and its updater copy among all processes of the machine:
# where the system allows it, the tests run in a process namespace of their own, so that other
# installations' clients on this machine are neither waited for nor ended by them.
if unshare --pid --fork --mount-proc true 2> /dev/null; then
  exec unshare --pid --fork --mount-proc ctest --output-on-failure -j2 --timeout 600
fi
ctest --output-on-failure -j2 --timeout 600
