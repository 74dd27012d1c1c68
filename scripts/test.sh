#!/usr/bin/env bash
# Installs what is needed, builds from nothing and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build && ctest --output-on-failure -j2 --timeout 600
