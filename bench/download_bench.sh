#!/usr/bin/env bash
# Downloads from nginx on loopback with CurlDownloader (download_bench) and with the curl tool,
# whole process against whole process, taking turns round by round. The downloader asks for a
# file's length (HEAD) before it fetches it (GET), so curl makes the same two requests per file,
# in one process, on the connections it keeps alive as ours does; nginx's log counts the
# requests and connections of every run on both sides. Two parts:
#   - one file of BIG_MIB MiB of random bytes from the page cache (fails if ours differs);
#   - SMALL_COUNT files of SMALL_BYTES bytes, one after another in one process.
# Every run writes into an emptied folder of the same file system after `sync`.
#
#   bash bench/download_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: BIG_MIB (1024), SMALL_COUNT (2000), SMALL_BYTES (4096), ROUNDS (5).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
bench="$bin_dir/download_bench"
big_mib="${BIG_MIB:-1024}"
small_count="${SMALL_COUNT:-2000}"
small_bytes="${SMALL_BYTES:-4096}"
rounds="${ROUNDS:-5}"
need "$bench" /usr/sbin/nginx /usr/bin/curl

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/download-bench-XXXXXX")"
chmod 755 "$work"   # nginx workers started by root run as another user
cleanup() {
  stop_nginx
  rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

mkdir -p "$work/root/small" "$work/out"
echo "downloads: making a ${big_mib} MiB file and ${small_count} files of ${small_bytes} bytes..." >&2
head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$work/root/big.bin"
for ((i = 0; i < small_count; ++i)); do
  head -c "$small_bytes" /dev/urandom > "$work/root/small/$i.bin"
done
warm "$work/root/big.bin" "$work/root/small/"*.bin
start_nginx "$work/nginx" "$work/root" "sendfile on; tcp_nopush on;"

# fresh DIR: an empty output folder, and no earlier run's writes still to reach the disk.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  sync
}

# --- one big file -----------------------------------------------------------------------------
id=download_big
bench_meta $id title "Download of one $big_mib MiB file"
bench_meta $id ours download_bench
bench_meta $id ref "curl (HEAD, then GET)"
bench_meta $id goal_ratio 1.05
bench_meta $id goal_rss_mib 32
bench_meta $id note "nginx on loopback (sendfile), file from the page cache; ratio 1.05 is a throughput of 0.95 of curl's"
big_url="$nginx_base/big.bin"
ours_big() {
  fresh "$work/out/ours"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ours -- "$bench" "$big_url" "$work/out/ours/big.bin"
  requests_note $id ours "$work/nginx" "$mark"
  cmp -s "$work/out/ours/big.bin" "$work/root/big.bin" || { echo "our download differs" >&2; exit 1; }
}
ref_big() {
  fresh "$work/out/curl"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ref -- /usr/bin/curl -s -f -I -o /dev/null "$big_url" \
    --next -f -o "$work/out/curl/big.bin" "$big_url"
  requests_note $id ref "$work/nginx" "$mark"
}
interleave "$rounds" ours_big ref_big
rm -rf "$work/out/ours" "$work/out/curl"

# --- many small files -------------------------------------------------------------------------
: > "$work/curl.cfg"
: > "$work/ours.list"
for ((i = 0; i < small_count; ++i)); do
  url="$nginx_base/small/$i.bin"
  ((i == 0)) || echo next >> "$work/curl.cfg"
  printf 'url = "%s"\nhead\nfail\noutput = "/dev/null"\nnext\nurl = "%s"\nfail\noutput = "%s"\n' \
    "$url" "$url" "$work/out/curl/$i" >> "$work/curl.cfg"
  echo "$url" >> "$work/ours.list"
done
id=download_small
bench_meta $id title "Download of $small_count files of $small_bytes bytes, one after another"
bench_meta $id ours "download_bench --list"
bench_meta $id ref "curl -K (HEAD, then GET, per file)"
bench_meta $id goal_ratio 1.0
bench_meta $id note "one process each; ours: one DownloadFile per file (HEAD for the length, GET into a partial file renamed over the target)"
ours_small() {
  fresh "$work/out/ours"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ours -- "$bench" --list "$work/ours.list" "$work/out/ours"
  requests_note $id ours "$work/nginx" "$mark"
  [[ $(ls "$work/out/ours" | wc -l) -eq $small_count ]] || { echo "files missing" >&2; exit 1; }
}
ref_small() {
  fresh "$work/out/curl"
  local mark; mark=$(log_mark "$work/nginx")
  measure $id ref -- /usr/bin/curl -s -K "$work/curl.cfg"
  requests_note $id ref "$work/nginx" "$mark"
  [[ $(ls "$work/out/curl" | wc -l) -eq $small_count ]] || { echo "curl's files missing" >&2; exit 1; }
}
interleave "$rounds" ours_small ref_small
bench_report
