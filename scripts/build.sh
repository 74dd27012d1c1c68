#!/usr/bin/env bash
# Configures and builds into build/ (executables in build/bin). "--for run" installs only what
# the product and the demo need and builds the demo's programs; "--for test", the default,
# installs everything and builds everything. Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
purpose=test
case "${1:-}" in
  --for) purpose=${2:-}; shift; shift || true ;;
  --for=*) purpose=${1#--for=}; shift ;;
esac
targets=()
case "$purpose" in
  run) targets=(--target tarn_launcher velagc vela-service vela-publish vela-logcat) ;;
  test) ;;
  *) echo "build.sh: --for takes run or test, not '$purpose'" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh --for "$purpose"
cmake -S . -B build -G Ninja "$@"
cmake --build build "${targets[@]}"
