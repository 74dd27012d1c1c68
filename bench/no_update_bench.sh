#!/usr/bin/env bash
# The no-update road as a whole process, from exec to the client's recorded start: the launcher
# against the service stand-in on loopback, beside curl making the same three requests in one
# process followed by a direct start of the client stand-in. Prints both medians and the ratio.
#
#   bash bench/no_update_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: ROUNDS (30).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="$(cd "${1:-$here/../build/bin}" && pwd)"
rounds="${ROUNDS:-30}"
for tool in "$bin_dir/no_update_bench" "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" \
            "$bin_dir/vela-service" "$bin_dir/vela-publish" /usr/bin/curl; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the launcher writes a desktop shortcut and a URL-handler entry.
mkdir -p "$work/inst" "$work/product" "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$work/home" XDG_CONFIG_DIRS="$work/home"
export VELAGC_STAY_SECONDS=60
cp "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$work/inst/"

# A release of the installed version whose files are all current: version check, update list,
# nothing to fetch. The list names one small installed file, so the launcher's MD5 of installed
# files (which grows with the product, see "MD5 of a large file") stays out of the figure. The
# channel answer names no packages.
echo "4.8.1.1" > "$work/product/version.dat"
cp "$work/product/version.dat" "$work/inst/"
"$bin_dir/vela-publish" --product "$work/product" --out "$work/release" --version 1820 > /dev/null

"$bin_dir/vela-service" --release "$work/release" --port 0 > "$work/ready" &
service_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/ready")"
[[ -n "$port" ]] || { echo "vela-service did not come up" >&2; exit 1; }
base="http://127.0.0.1:$port/"

# Production mode (scrambled log lines), every API host on the stand-in.
{
  echo "[Service]"
  for i in 0 1 2 3 4; do echo "ApiBase$i=$base"; done
} > "$work/inst/settings.ini"

launcher="$("$bin_dir/no_update_bench" launcher "$work/inst" "$rounds")"
baseline="$("$bin_dir/no_update_bench" baseline "$work/inst" "$rounds" "$base")"
echo "$launcher"
echo "$baseline"
if grep -q "quit 1" <("$bin_dir/vela-logcat" "$work/inst/pv_log/"* 2>/dev/null || true); then
  echo "warning: a launcher found another one running" >&2
fi
awk -v l="$launcher" -v b="$baseline" 'BEGIN {
  split(l, lf, " "); split(b, bf, " ");
  printf "ratio launcher/baseline: median %.2f best %.2f (goal: median <= 1.5)\n",
         lf[5] / bf[5], lf[7] / bf[7] }'
