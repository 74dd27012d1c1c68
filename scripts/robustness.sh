#!/usr/bin/env bash
# The robustness suite in one command: every fuzz target (each parser of outside input) for
# FUZZ_SECONDS (600) each, JOBS (2) at a time, then the fault runs of the real launcher at
# ROUNDS_SCALE (1): cut connections, stalls, garbage answers, full disks and random kills.
#
#   bash scripts/robustness.sh [FUZZ_SECONDS] [ROUNDS_SCALE]
#
# Exit status 0 only when no fuzz target found anything and every fault run passed its checks.
# Findings land in build-fuzz/findings/; fuzz/README.md and scripts/faults.sh say more.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scale=${2:-1}

status=0
echo "== fuzzing: every target for $seconds s, ${JOBS:-2} at a time"
JOBS=${JOBS:-2} bash fuzz/run.sh "$seconds" || status=1
echo "== fault runs at scale $scale"
bash scripts/faults.sh "$scale" || status=1
[ $status -eq 0 ] && echo "robustness: no finding" || echo "robustness: FINDINGS (see above)"
exit $status
