#!/usr/bin/env bash
# The no-update road, whole process against whole process, the two sides taking turns round by
# round, each timed from its exec until the client stand-in has recorded its start and every
# process of the side has ended:
#   ours:      velalauncher.exe against the service stand-in on loopback: settings, logging
#              (scrambled, as in production), the channel branding, the version, the update list
#              (every file current; it names one small installed file, so the digest of installed
#              files, measured by the download list benchmark, stays out), the client started
#              with its data argument, the launcher's end
#   reference: one curl process making the same three requests (same signed headers, same URLs,
#              each on a connection of its own as the launcher makes them), then velagc.exe
#              started directly with a valid data argument
# CPU and peak RSS are the launcher's and curl's; the client stand-in is the same on both sides
# and counted on neither. Each round ends the client before the next (the launcher would not
# start a second one). The launcher looks for client processes machine-wide (it starts none while
# one runs, and ends a stray one), so where it can the script runs in a process namespace of its
# own: other people's clients on a shared machine neither stop ours nor get ended by it. The service's request log counts the requests of every run; with strace
# at hand, one extra run of each side counts the connections made to the service.
#
#   bash bench/no_update_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: ROUNDS (30).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
own_process_view "$@"

bench_init "${1:-}"
rounds="${ROUNDS:-30}"
need "$bin_dir/no_update_bench" "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" \
     "$bin_dir/vela-service" "$bin_dir/vela-publish" /usr/bin/curl

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2> /dev/null || true
    wait "$service_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

# A home of its own: the launcher writes a desktop shortcut and a URL-handler entry.
mkdir -p "$work/inst" "$work/product" "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_DIRS="$work/home" XDG_CONFIG_DIRS="$work/home"
export VELAGC_STAY_SECONDS=60
cp "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$work/inst/"

# A release of the installed version whose files are all current; the channel answer names no
# packages.
echo "4.8.1.1" > "$work/product/version.dat"
cp "$work/product/version.dat" "$work/inst/"
"$bin_dir/vela-publish" --product "$work/product" --out "$work/release" --release-version 1820 > /dev/null

"$bin_dir/vela-service" --release "$work/release" --port 0 --request-log "$work/requests.log" \
  > "$work/ready" &
service_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2> /dev/null && break; sleep 0.05; done
port="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/ready")"
[[ -n "$port" ]] || { echo "vela-service did not come up" >&2; exit 1; }
base="http://127.0.0.1:$port/"
touch "$work/requests.log"

# Production mode (scrambled log lines), every API host on the stand-in.
{
  echo "[Service]"
  for i in 0 1 2 3 4; do echo "ApiBase$i=$base"; done
} > "$work/inst/settings.ini"
warm "$work/inst/velalauncher.exe" "$work/inst/velagc.exe" /usr/bin/curl

record="$work/inst/velagc_starts.log"
rm -f "$record"
id=no_update
bench_meta $id title "Start with nothing to update"
bench_meta $id ours velalauncher.exe
bench_meta $id ref "curl (3 requests) + velagc.exe"
bench_meta $id goal_ratio 1.2
bench_meta $id note "service stand-in on loopback; wall from exec until the client recorded its start and the side's processes ended; CPU and RSS of the launcher and of curl"

# The requests a run made of the service, one figure per run.
requests_since() {
  echo $(( $(wc -l < "$work/requests.log") - $1 ))
}
ours() {
  local mark; mark=$(wc -l < "$work/requests.log")
  measure $id ours --record "$record" -- "$work/inst/velalauncher.exe"
  [[ "$counted" == 1 ]] && requests_since "$mark" >> "$work/requests.ours"
  return 0
}
ref() {
  # The signed headers carry a fresh timestamp: made before the clock starts.
  mapfile -t curl_argv < <("$bin_dir/no_update_bench" curl-command "$base")
  local client_arg; client_arg="$("$bin_dir/no_update_bench" client-argument)"
  local mark; mark=$(wc -l < "$work/requests.log")
  measure $id ref --record "$record" -- "${curl_argv[@]}" --start "$work/inst/velagc.exe" "$client_arg"
  [[ "$counted" == 1 ]] && requests_since "$mark" >> "$work/requests.ref"
  return 0
}
interleave "$rounds" ours ref

if grep -q "quit 1" <("$bin_dir/vela-logcat" "$work/inst/pv_log/"* 2> /dev/null || true); then
  echo "warning: a launcher found another one running" >&2
fi
bench_meta $id note "service requests per run: ours $(sort -u "$work/requests.ours" | paste -sd/), reference $(sort -u "$work/requests.ref" | paste -sd/)"

# Connections to the service, counted once per side from the system calls.
connections() {  # LOG: connect calls to the service's port
  grep -c "htons($port)" "$1" || true
}
if command -v strace > /dev/null; then
  VELAGC_STAY_SECONDS=1 strace -f -qq -e trace=connect -o "$work/strace.ours" "$work/inst/velalauncher.exe" > /dev/null 2>&1 || true
  for _ in $(seq 1000); do [[ -s "$record" ]] && break; sleep 0.01; done
  pid="$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' "$record" | head -n 1)"
  [[ -n "$pid" ]] && kill "$pid" 2> /dev/null || true
  for _ in $(seq 1000); do kill -0 "$pid" 2> /dev/null || break; sleep 0.01; done
  rm -f "$record"
  mapfile -t curl_argv < <("$bin_dir/no_update_bench" curl-command "$base")
  strace -f -qq -e trace=connect -o "$work/strace.ref" "${curl_argv[@]}" > /dev/null 2>&1 || true
  bench_meta $id note "connections to the service (strace, one run): ours $(connections "$work/strace.ours"), reference $(connections "$work/strace.ref")"
fi
bench_report
