#!/usr/bin/env bash
# Runs README.md's "Publish your own game in five steps" as written: the section's ```sh blocks,
# in order, in one bash with -euo pipefail, in a temporary folder, with the build's programs
# (VELA_BIN) and a free loopback port (PORT). Then checks what the steps promise: the published
# file is in the installation and the client was started with valid data. Exit 0 when it is.
#
#   bash scripts/five-steps.sh [BIN_DIR]      (default build/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
# The launcher looks for its client among all processes of the machine: where the system allows
# it, the steps run in a process namespace of their own, whose processes all end with it.
if [ -z "${VELA_FIVE_STEPS_OWN_PIDS:-}" ] && unshare --pid --fork --mount-proc true 2> /dev/null; then
  VELA_FIVE_STEPS_OWN_PIDS=1 exec unshare --pid --fork --mount-proc bash "$0" "$bin"
fi

section="Publish your own game in five steps"
steps=$(awk -v title="## $section" '
  $0 == title { inside = 1; next }
  inside && /^## / { exit }
  inside && /^```sh$/ { code = 1; blocks++; next }
  inside && code && /^```$/ { code = 0; next }
  inside && code { print }
  END { if (blocks != 6) { print "expected six blocks, found " blocks > "/dev/stderr"; exit 1 } }
' "$root/README.md")

work=$(mktemp -d)
steps_pid=""
cleanup() {
  # The steps run in a process group of their own: what they left running ends with them.
  [ -n "$steps_pid" ] && kill -- "-$steps_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# The launcher's desktop entry and URL handler land in this home, not the user's; the window
# draws offscreen; the client stand-in ends on its own.
export VELA_BIN=$bin PORT=$port HOME=$work/home XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export VELA_UI=offscreen NO_AT_BRIDGE=1 VELAGC_STAY_SECONDS=2
printf 'set -euo pipefail\n%s\n' "$steps" > "$work/steps.sh"
echo "== the README's steps (port $port)"
cd "$work"
setsid bash -x "$work/steps.sh" &
steps_pid=$!
wait "$steps_pid"
steps_pid=""

installed=$work/my-game/install
cmp "$work/my-game/product/data/level.dat" "$installed/data/level.dat"
echo "== the published file is installed"
for _ in $(seq 300); do
  grep -q '"valid":true' "$installed/velagc_starts.log" 2> /dev/null && break
  sleep 0.1
done
grep -q '"valid":true' "$installed/velagc_starts.log" ||
  { echo "the client was not started with valid data" >&2; exit 1; }
echo "== the client started"
