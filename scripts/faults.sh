#!/usr/bin/env bash
# Fault runs of the real launcher against the service stand-in: connections cut, stalls, garbage
# answers, a full disk and SIGKILLs at random moments, each followed by a check that every
# installed file is old or new and by a start without faults that must complete the update.
#
#   bash scripts/faults.sh [ROUNDS_SCALE]
#
# ROUNDS_SCALE: 1 (default) is the full set, about 15 minutes on two cores; 0.1 is a smoke run of
# a minute or two. Builds what it needs into build-faults/ (RelWithDebInfo, ccache) unless
# BIN_DIR names a folder of built programs. FAULTS_SEED repeats a run's randomness (every run
# prints its seed); FAULTS_KINDS picks some of cut,stall,garbage,disk,kill; FAULTS_KEEP=1 keeps
# the folders of failed runs. Exit status 0 only when every run passed its checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
programs=(tarn_launcher velagc vela-service vela-publish vela-logcat vela-engine-driver)

configure() {
  cmake -S . -B build-faults -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DVELA_BENCH=OFF > /dev/null
}

if [ -n "${BIN_DIR:-}" ]; then
  bin=$(cd "$BIN_DIR" && pwd)
  runner=$bin/vela-faults
  if [ ! -x "$runner" ]; then
    configure
    cmake --build build-faults --target vela-faults -j2
    runner=$PWD/build-faults/bin/vela-faults
  fi
else
  configure
  cmake --build build-faults --target "${programs[@]}" vela-faults -j2
  bin=$PWD/build-faults/bin
  runner=$bin/vela-faults
fi

args=(--bin-dir "$bin" --scale "$scale")
[ -n "${FAULTS_SEED:-}" ] && args+=(--seed "$FAULTS_SEED")
[ -n "${FAULTS_KINDS:-}" ] && args+=(--kinds "$FAULTS_KINDS")
[ "${FAULTS_KEEP:-0}" = 1 ] && args+=(--keep-failed)

# The launcher looks for its client and updater copy among all processes of the machine, so the
# runs go into a PID namespace of their own, where other people's launcher tests cannot be taken
# for ours (the small file systems of the disk-full runs are mounted in its own mount namespace).
if unshare --pid --fork --mount-proc --kill-child true 2> /dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child "$runner" "${args[@]}"
fi
echo "note: no PID namespace here (unshare refused); clients of other installations on this" \
     "machine make the runs wait, and may make a client check fail"
exec "$runner" "${args[@]}"
