#!/usr/bin/env bash
# The whole update worker against the plain tools: an installation of COUNT small files in an
# older version is brought to the release served by nginx on loopback, ROUNDS times in turn.
#   ours:      worker_bench (StartUpdate: update list and download list; then the worker: for each
#              file a length query and a download on connections of their own, its MD5 check, and
#              its installation beside the target and renamed over it)
#   curl + cp: one curl process fetching the same URLs one after the other (one connection,
#              kept alive), then `cp -r` of the downloads over a copy of the old installation
# Prints best and median wall time of each and the ratio; fails when the installations differ.
#
#   bash bench/worker_bench.sh [BIN_DIR]   BIN_DIR defaults to build/bin
# Environment: COUNT (2000), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=nginx_conf.sh
source "$here/nginx_conf.sh"
bin_dir="${1:-$here/../build/bin}"
bench="$bin_dir/worker_bench"
publish="$bin_dir/vela-publish"
count="${COUNT:-2000}"
rounds="${ROUNDS:-3}"

for tool in "$bench" "$publish" /usr/sbin/nginx /usr/bin/curl /usr/bin/python3; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/worker-bench-XXXXXX")"
nginx_pid=""
cleanup() {
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2> /dev/null && wait "$nginx_pid" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "making $count files in two versions..." >&2
"$bench" --make "$work" "$count"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx" "$work/release"
nginx_conf "$work/nginx" "$port" "$work/release" > "$work/nginx/nginx.conf"
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
base="http://127.0.0.1:$port/"
"$publish" --product "$work/product" --out "$work/release" --base-url "$base" --files-only >&2
for _ in $(seq 100); do curl -sf -o /dev/null "${base}update.xml" && break; sleep 0.05; done

# curl's own config: every file of the list, in list order, to its place below dl/.
(cd "$work/product" && find . -type f | sed 's|^\./||' | sort) > "$work/names"
awk -v b="${base}files/product/" -v d="$work/dl/" \
  '{printf "url = \"%s%s\"\noutput = \"%s%s\"\n", b, $0, d, $0}' "$work/names" > "$work/curl.cfg"

# timed NAME COMMAND...: appends the wall time of COMMAND to $work/NAME.times.
timed() {
  local name="$1"; shift
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/$name.out"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f\n", e - s}' >> "$work/$name.times"
}
fresh_install() {
  rm -rf "$1"
  cp -a "$work/old" "$1"
  sync
}
curl_and_cp() {
  /usr/bin/curl -s -f --create-dirs -K "$work/curl.cfg" && cp -r "$work/dl/." "$work/inst-curl/"
}

for ((i = 0; i < rounds; ++i)); do
  fresh_install "$work/inst-ours"
  timed ours "$bench" "$work/inst-ours" "${base}update.xml"
  fresh_install "$work/inst-curl"
  rm -rf "$work/dl"
  timed curl curl_and_cp
done

if ! diff -rq "$work/product" "$work/inst-curl" > /dev/null; then
  echo "curl + cp did not install the release" >&2
  exit 1
fi
for name in $(cat "$work/names"); do
  cmp -s "$work/product/$name" "$work/inst-ours/$name" || { echo "ours differs: $name" >&2; exit 1; }
done

best() { sort -n "$work/$1.times" | head -1; }
median() { sort -n "$work/$1.times" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "ours: $(cat "$work/ours.out")"
printf '%-10s %10s %10s\n' tool best_s median_s
printf '%-10s %10.3f %10.3f\n' ours "$(best ours)" "$(median ours)"
printf '%-10s %10.3f %10.3f\n' "curl+cp" "$(best curl)" "$(median curl)"
awk -v o="$(best ours)" -v c="$(best curl)" -v om="$(median ours)" -v cm="$(median curl)" \
  'BEGIN {printf "time ratio ours/(curl+cp): best %.2f, median %.2f\n", o / c, om / cm}'
