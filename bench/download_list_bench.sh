#!/usr/bin/env bash
# The download list of a current installation, whole process against whole process: ours is
# download_list_bench, which runs the engine's road from exec to the finished list (read the
# update list file, parse it, digest every installed file on the engine's threads, build the
# list: every file is current, so nothing is to fetch); the reference is `md5sum` over the same
# files with the same parallelism, N processes over N shares of the files at once, N being the
# thread count ours was seen to use. Both read the files from the page cache. Done for the first
# tenth of the entries and for all of them, which shows how our time grows with the list; these
# runs start without a digest cache, so ours reads every file.
# Then the same full check with the digest cache of the check before it (config/digests.cache):
# nothing changed since, and 20 files changed before each run (size kept), against the same
# md5sum reference; the engine's counter line in its log must say that exactly those 20 were
# read.
#
#   bash bench/download_list_bench.sh [BIN_DIR]   BIN_DIR defaults to build/bin
# Environment: ENTRIES (50000), SIZE_MIB (2048), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
entries="${ENTRIES:-50000}"
size_mib="${SIZE_MIB:-2048}"
rounds="${ROUNDS:-3}"
bench="$bin_dir/download_list_bench"
need "$bench" /usr/bin/md5sum

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/download-list-bench-XXXXXX")"
trap 'rm -rf "$work"; bench_cleanup' EXIT
echo "download list: making $entries files of about $size_mib MiB with their list..." >&2
"$bench" --make "$work" "$entries" "$size_mib"
mkdir -p "$work/inst/config"
cp "$bin_dir/velalauncher.exe" "$work/inst/" 2> /dev/null || : > "$work/inst/velalauncher.exe"
(cd "$work/inst" && xargs -d '\n' cat < ../files.txt > /dev/null)   # into the page cache

# The list the installation names itself may be a local file: the road ours takes is the one
# an installation configured with a list of its own takes.
use_list() {
  list_url="file://$work/$1"
  printf '[General]\nxml_url=%s\n' "$list_url" > "$work/inst/config/config.ini"
  warm "$work/$1"
}

compare() {  # ID LIST COUNT
  local id="$1" list="$2" count="$3"
  use_list "$list"
  head -n "$count" "$work/files.txt" > "$work/names.$id"
  # The most threads seen in three runs: a short run may end between two looks at /proc.
  local threads=0 seen _
  for _ in 1 2 3; do
    seen="$(python3 "$bench_dir/measure.py" --peak-threads -- "$bench" "$work/inst" "$list_url")"
    [[ "$seen" =~ ^[0-9]+$ ]] && ((seen > threads)) && threads=$seen
  done
  if ! [[ "$threads" =~ ^[1-9][0-9]*$ ]]; then
    echo "could not see ours' thread count" >&2
    exit 1
  fi
  local list_size data_mib
  list_size="$(stat -c %s "$work/$list" | awk '{ printf($1 < 1048576 ? "%.0f KiB" : "%.1f MiB", $1 < 1048576 ? $1 / 1024 : $1 / 1048576) }')"
  data_mib="$(cd "$work/inst" && xargs -d '\n' stat -c %s < "../names.$id" | awk '{ s += $1 } END { print int(s / 1048576) }')"
  bench_meta "$id" title "Download list of $count current files ($data_mib MiB, list of $list_size)"
  bench_meta "$id" ours "download_list_bench ($threads threads)"
  bench_meta "$id" ref "$threads × md5sum"
  bench_meta "$id" goal_ratio 1.0
  bench_meta "$id" goal_rss_mib 32
  bench_meta "$id" note "ours: exec to finished list (InitConfig, InitUpdateList of the configured file list: read, parse, digest on $threads threads, build); reference: $threads md5sum processes at once over $threads shares of the same files; files from the page cache"
  ref_threads=$threads
  ours_run() {
    rm -f "$work/inst/config/digests.cache"
    measure "$id" ours --stdout "$work/ours.out" -- "$bench" "$work/inst" "$list_url"
    grep -q "^result 0, 0 to fetch" "$work/ours.out" || { echo "ours: $(cat "$work/ours.out")" >&2; exit 1; }
  }
  ref_run() {
    measure "$id" ref --cwd "$work/inst" --shares "$threads" "$work/names.$id" -- /usr/bin/md5sum
  }
  interleave "$rounds" ours_run ref_run
}

compare list_tenth list-tenth.xml $((entries / 10))
compare list_full list.xml "$entries"

# The road did digest the files: one changed file is one entry to fetch.
last_file="$work/inst/$(tail -n 1 "$work/files.txt")"
cp -p "$last_file" "$work/last.bin"
echo "x" >> "$last_file"
"$bench" "$work/inst" "$list_url" > "$work/ours.out" || true
grep -q "^result 3, 1 to fetch" "$work/ours.out" ||
  { echo "a changed file was not found: $(cat "$work/ours.out")" >&2; exit 1; }
cp -p "$work/last.bin" "$last_file"

# The engine's last counter line: "installed files: N digested, M from the digest cache".
last_counter() {
  grep -ah "installed files:" "$work/inst/pv_log/"* | tail -n 1 | sed 's/.*installed files: //'
}

cached_compare() {  # ID CHANGED
  local id="$1" changed="$2"
  use_list list.xml
  # Every 2500th file (or so) is one of the changed ones.
  awk -v n="$changed" -v total="$entries" 'n > 0 && NR % int(total / n) == 0 && c++ < n' \
    "$work/files.txt" > "$work/changed.$id"
  # The cache of a check keeps as unsure the files written within 2 s before it: two checks
  # apart make one that trusts every file.
  rm -f "$work/inst/config/digests.cache"
  "$bench" "$work/inst" "$list_url" > /dev/null
  sleep 3
  "$bench" "$work/inst" "$list_url" > /dev/null
  bench_meta "$id" title "Check of $entries installed files, digest cache of the last check, $changed changed since"
  bench_meta "$id" ours "download_list_bench with config/digests.cache"
  bench_meta "$id" ref "$ref_threads × md5sum"
  bench_meta "$id" goal_ratio 0.05
  # The last check's cache is held while the files are looked at: 40 MiB for 50,000 files.
  bench_meta "$id" goal_rss_mib 40
  bench_meta "$id" note "ours: exec to finished list with the cache the previous run left; before each run $changed files get new bytes at their start (size kept); the engine's counter line must read '$changed digested, $((entries - changed)) from the digest cache'; reference: all files digested by $ref_threads md5sum processes at once"
  ours_run() {  # ROUND
    local name
    while IFS= read -r name; do
      printf 'r%06d' "$1" | dd of="$work/inst/$name" bs=1 seek=0 conv=notrunc status=none
    done < "$work/changed.$id"
    measure "$id" ours --stdout "$work/ours.out" -- "$bench" "$work/inst" "$list_url"
    grep -q "^result [03], $changed to fetch" "$work/ours.out" ||
      { echo "ours: $(cat "$work/ours.out")" >&2; exit 1; }
    local counter
    counter="$(last_counter)"
    [[ "$counter" == "$changed digested, $((entries - changed)) from the digest cache" ]] ||
      { echo "ours read other files than the changed ones: $counter" >&2; exit 1; }
  }
  ref_run() {
    measure "$id" ref --cwd "$work/inst" --shares "$ref_threads" "$work/names.list_full" -- /usr/bin/md5sum
  }
  interleave "$rounds" ours_run ref_run
  echo "$id: counter of the last run: $(last_counter)" >&2
}

export VELA_BENCH_LOG=1  # the engine's counter line
cached_compare cache_none 0
cached_compare cache_20 20
bench_report
