#!/usr/bin/env bash
# UnzipAll of a large "product.zip" against `unzip -o -q`, each into an empty folder, ROUNDS
# times in turn on the same cached archive. Prints wall time and peak RSS of each and the time
# ratio ours/unzip (best and median rounds); fails when the unpacked trees differ.
#
#   bash bench/unzip_bench.sh [ARCHIVE [BIN_DIR]]   without ARCHIVE: ENTRIES files of about
#                                                   SIZE_MIB MiB, packed with `zip` (deflate)
# Environment: ENTRIES (20000), SIZE_MIB (1024), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
archive="${1:-}"
bin_dir="${2:-$here/../build/bin}"
bench="$bin_dir/unzip_bench"
entries="${ENTRIES:-20000}"
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-3}"

for tool in "$bench" /usr/bin/unzip /usr/bin/zip /usr/bin/time; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/unzip-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [[ -z "$archive" ]]; then
  echo "making $entries files of about $size_mib MiB and packing them..." >&2
  "$bench" --make-tree "$work/tree" "$entries" "$size_mib" >&2
  (cd "$work/tree" && zip -q -r "$work/product.zip" .)
  rm -rf "$work/tree"
  archive="$work/product.zip"
fi
bytes=$(stat -c %s "$archive")
count=$(unzip -Z1 "$archive" | wc -l)
cat "$archive" > /dev/null   # into the page cache before any timing

# run NAME DEST COMMAND...: one timed run into an empty DEST, after the previous run's writes
# reached the disk; appends "seconds peak_rss_kib" to $work/NAME.times.
run() {
  local name="$1" dest="$2"; shift 2
  rm -rf "$dest"
  mkdir -p "$dest"
  sync
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v r="$(cat "$work/rss")" 'BEGIN {printf "%.4f %d\n", e - s, r}' \
    >> "$work/$name.times"
}

for ((i = 0; i < rounds; ++i)); do
  run unzip "$work/out-unzip" /usr/bin/unzip -o -q "$archive" -d "$work/out-unzip"
  run ours "$work/out-ours" "$bench" "$archive" "$work/out-ours"
done

if ! diff -rq "$work/out-unzip" "$work/out-ours" > "$work/diff"; then
  echo "the unpacked trees differ:" >&2
  head "$work/diff" >&2
  exit 1
fi

best() { sort -n "$work/$1.times" | head -1 | cut -d' ' -f1; }
median() { sort -n "$work/$1.times" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { sort -n -k2 "$work/$1.times" | tail -1 | cut -d' ' -f2; }

printf 'archive: %s (%d bytes, %d entries), %d rounds\n' "$archive" "$bytes" "$count" "$rounds"
printf '%-6s %10s %10s %14s\n' tool best_s median_s peak_RSS_KiB
for name in unzip ours; do
  printf '%-6s %10.3f %10.3f %14d\n' "$name" "$(best $name)" "$(median $name)" "$(peak $name)"
done
awk -v ub="$(best unzip)" -v ob="$(best ours)" -v um="$(median unzip)" -v om="$(median ours)" \
  'BEGIN {printf "time ratio ours/unzip: best %.3f, median %.3f (target <= 1.1)\n", ob / ub, om / um}'
