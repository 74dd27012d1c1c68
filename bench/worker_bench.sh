#!/usr/bin/env bash
# The whole update worker against the plain tools, whole process against whole process: a copy
# of an installation of COUNT small files in an older version is brought to the release served
# by nginx on loopback, the two sides taking turns round by round.
#   ours:      worker_bench, exec to exit: StartUpdate (the update list, then the download list,
#              which digests every installed file), then the worker: for each file a length query
#              (HEAD) and a download (GET) into the update folder, its MD5 check, and its
#              installation beside the target, renamed over it
#   curl + cp: one curl process making the same requests (the list, then HEAD and GET per file,
#              on the connections it keeps alive as ours does) into the installation's update
#              folder, then `cp -r` of the downloads over the old files
# nginx's log counts the requests and connections of every run. Fails when an installation
# does not hold the release afterwards.
#
#   bash bench/worker_bench.sh [BIN_DIR]   BIN_DIR defaults to build/bin
# Environment: COUNT (2000), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
bench="$bin_dir/worker_bench"
publish="$bin_dir/vela-publish"
count="${COUNT:-2000}"
rounds="${ROUNDS:-3}"
need "$bench" "$publish" /usr/sbin/nginx /usr/bin/curl /usr/bin/cp

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/worker-bench-XXXXXX")"
chmod 755 "$work"   # nginx workers started by root run as another user
cleanup() {
  stop_nginx
  rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

echo "worker: making $count files in two versions..." >&2
"$bench" --make "$work" "$count"
mkdir -p "$work/release"
start_nginx "$work/nginx" "$work/release"
base="$nginx_base/"
"$publish" --product "$work/product" --out "$work/release" --base-url "$base" \
  --release-version 1900 --files-only > /dev/null
warm "$work/release/update.xml"
find "$work/release/files" -type f -exec cat {} + > /dev/null

# curl's own configuration: the list (on a connection of its own, as the engine fetches it),
# then every file of the list, HEAD and GET, in list order, the download to its place below the
# installation's update folder.
(cd "$work/product" && find . -type f | sed 's|^\./||' | sort) > "$work/names"
{
  printf 'url = "%supdate.xml"\nfail\nheader = "Connection: close"\noutput = "/dev/null"\n' "$base"
  awk -v b="${base}files/product/" -v d="$work/inst-curl/update/" '{
    printf "next\nurl = \"%s%s\"\nhead\nfail\noutput = \"/dev/null\"\n", b, $0
    printf "next\nurl = \"%s%s\"\nfail\ncreate-dirs\noutput = \"%s%s\"\n", b, $0, d, $0
  }' "$work/names"
} > "$work/curl.cfg"

# fresh_install DIR: a copy of the old installation, its writes on the disk before the run.
fresh_install() {
  rm -rf "$1"
  cp -a "$work/old" "$1"
  sync
}

id=worker
bench_meta $id title "Update of $count small files (1 to 64 KiB)"
bench_meta $id ours worker_bench
bench_meta $id ref "curl (list, HEAD and GET per file) + cp -r"
bench_meta $id goal_ratio 1.0
bench_meta $id note "nginx on loopback; each run on a fresh copy of the old installation after sync; ours also digests every installed file before and every download after its transfer; the list on a connection of its own, the files on kept-alive ones, on both sides"
ours() {
  fresh_install "$work/inst-ours"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ours --stdout "$work/ours.out" -- "$bench" "$work/inst-ours" "${base}update.xml"
  requests_note $id ours "$work/nginx" "$mark"
  [[ "$counted" == 1 ]] && cat "$work/ours.out" >> "$work/ours.split"
  return 0
}
ref() {
  fresh_install "$work/inst-curl"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ref -- /usr/bin/curl -s -K "$work/curl.cfg" \
    --then /usr/bin/cp -r "$work/inst-curl/update/." "$work/inst-curl/"
  requests_note $id ref "$work/nginx" "$mark"
}
interleave "$rounds" ours ref

while read -r name; do
  cmp -s "$work/product/$name" "$work/inst-ours/$name" || { echo "ours differs: $name" >&2; exit 1; }
  cmp -s "$work/product/$name" "$work/inst-curl/$name" || { echo "curl + cp differs: $name" >&2; exit 1; }
done < "$work/names"
# worker_bench prints "N files, list X s, worker Y s, total Z s".
median_field() { tr -d , < "$work/ours.split" | awk -v f="$1" '{ print $f }' | sort -n |
                 awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bench_meta $id note "ours split by its own clock (median): list and download list $(median_field 4) s, worker $(median_field 7) s"
bench_report
