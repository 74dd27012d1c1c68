#!/usr/bin/env bash
# Configures and builds into build/ (executables in build/bin). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja "$@"
cmake --build build
