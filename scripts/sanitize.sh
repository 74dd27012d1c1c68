#!/usr/bin/env bash
# Runs the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (default) or
# ThreadSanitizer (--tsan). Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [ "${1:-}" = "--tsan" ]; then
  dir=build-tsan; flags=(-DVELA_TSAN=ON)
  # The window ends the process at once (_exit) with the update worker and its own helper threads
  # still there, on purpose: what matters is that no thread races another before that.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0 suppressions=$PWD/scripts/tsan.supp"
else
  dir=build-asan; flags=(-DVELA_SANITIZE=ON)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
cmake -S . -B "$dir" -G Ninja -DVELA_BENCH=OFF "${flags[@]}"
cmake --build "$dir"
cd "$dir" && ctest --output-on-failure -j2 --timeout 900
