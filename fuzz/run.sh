#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 60).
# Corpora live in fuzz/corpus-<target>/ (not committed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELA_FUZZ=ON -DVELA_BENCH=OFF
cmake --build build-fuzz --target $(cd fuzz && ls *_fuzz.cc | sed 's/\.cc$//')
for src in fuzz/*_fuzz.cc; do
  name=$(basename "$src" .cc)
  mkdir -p "fuzz/corpus-$name"
  echo "== $name ($seconds s)"
  "build-fuzz/bin/$name" -max_total_time="$seconds" -max_len=65536 "fuzz/corpus-$name"
done
