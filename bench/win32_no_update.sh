#!/usr/bin/env bash
# The no-update road of the Windows build under Wine beside the Linux build's, against the same
# service stand-in: each round starts each build's velalauncher.exe in an installation of its
# own (production settings, every API host on the stand-in, nothing to update) and times it from
# the start until its client stand-in has recorded its start, the two builds taking turns. Wine's
# session is kept up between rounds (wineserver -p), as on a desktop where Windows is already
# running; the first Windows start, which brings the session up, is not counted.
#
#   bash bench/win32_no_update.sh          (needs build/bin and build-win32/bin)
# It re-runs itself in a process namespace of its own where the system allows it, so that the
# clients it ends are its own.
# Environment: ROUNDS (10).
set -euo pipefail
if [[ -z "${VELA_OWN_PID_NS:-}" ]] && unshare --pid --fork --mount-proc true 2>/dev/null; then
  VELA_OWN_PID_NS=1 exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${ROUNDS:-10}"
linux_bin="$root/build/bin"
win_bin="$root/build-win32/bin"
source "$root/scripts/win32/wine-env.sh"
bash "$root/scripts/win32/wine-prefix.sh"
work="$(mktemp -d)"
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
  pkill -f -- '^--data=' 2>/dev/null || true
  bash "$root/scripts/win32/wine-kill.sh"
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/product" "$work/home" "$work/run" "$work/linux" "$work/windows"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" VELAGC_STAY_SECONDS=60
echo "4.8.1.1" > "$work/product/version.dat"
"$linux_bin/vela-publish" --product "$work/product" --out "$work/release" --release-version 1820 >/dev/null
"$linux_bin/vela-service" --release "$work/release" --port 0 > "$work/ready" &
service_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/ready")"
for side in linux windows; do
  bin="$linux_bin"; [[ $side = windows ]] && bin="$win_bin"
  cp "$bin/velalauncher.exe" "$bin/velagc.exe" "$work/$side/"
  cp "$work/product/version.dat" "$work/$side/"
  { echo "[Service]"; for i in 0 1 2 3 4; do echo "ApiBase$i=http://127.0.0.1:$port/"; done; } \
    > "$work/$side/settings.ini"
done

wineserver -p
run_side() {  # side -> milliseconds on stdout
  local dir="$work/$1" start end
  rm -f "$dir/velagc_starts.log"
  start=$(date +%s%N)
  if [[ $1 = linux ]]; then "$dir/velalauncher.exe"; else wine "$dir/velalauncher.exe"; fi
  for _ in $(seq 2000); do [[ -s "$dir/velagc_starts.log" ]] && break; sleep 0.005; done
  [[ -s "$dir/velagc_starts.log" ]] || { echo "no client start recorded ($1)" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
  # End the client before the next round: a running client is left alone, not started again.
  # Its command line is the data argument alone, on both builds (under Wine its Linux process
  # shows the Windows command line).
  pkill -f -- '^--data=' || true
  sleep 0.3
}
run_side windows >/dev/null  # brings Wine's session up
run_side linux >/dev/null
linux_ms=(); windows_ms=()
for _ in $(seq "$rounds"); do
  linux_ms+=("$(run_side linux)")
  windows_ms+=("$(run_side windows)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
echo "no-update road, $rounds rounds each (ms): start to the client's recorded start"
echo "  Linux build:          median $(median "${linux_ms[@]}")  (${linux_ms[*]})"
echo "  Windows build (Wine): median $(median "${windows_ms[@]}")  (${windows_ms[*]})"
