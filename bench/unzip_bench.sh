#!/usr/bin/env bash
# UnzipAll of a large "product.zip" (unzip_bench) against `unzip -o -q`, both whole processes,
# each into an empty folder on the same file system after the previous run's writes reached the
# disk, taking turns round by round on the same cached archive. Fails when the trees differ.
#
#   bash bench/unzip_bench.sh [ARCHIVE [BIN_DIR]]   without ARCHIVE: ENTRIES files of about
#                                                   SIZE_MIB MiB, packed with `zip` (deflate)
# Environment: ENTRIES (20000), SIZE_MIB (1024), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

archive="${1:-}"
bench_init "${2:-}"
entries="${ENTRIES:-20000}"
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-3}"
need "$bin_dir/unzip_bench" /usr/bin/unzip /usr/bin/zip

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/unzip-bench-XXXXXX")"
trap 'rm -rf "$work"; bench_cleanup' EXIT
if [[ -z "$archive" ]]; then
  echo "unzip: making $entries files of about $size_mib MiB and packing them..." >&2
  "$bin_dir/unzip_bench" --make-tree "$work/tree" "$entries" "$size_mib" > /dev/null
  (cd "$work/tree" && zip -q -r "$work/product.zip" .)
  rm -rf "$work/tree"
  archive="$work/product.zip"
fi
bytes=$(stat -c %s "$archive")
count=$(unzip -Z1 "$archive" | grep -vc /$)
warm "$archive"

id=unzip
bench_meta $id title "Unpacking a package of $count files ($((bytes >> 20)) MiB packed)"
bench_meta $id ours unzip_bench
bench_meta $id ref "unzip -o -q"
bench_meta $id goal_ratio 1.1
bench_meta $id goal_rss_mib 64
bench_meta $id note "each run into an empty folder after sync; ours writes every file beside its target and renames it over"

# fresh DEST: an empty folder, and no earlier run's writes still to reach the disk.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  sync
}
ours() {
  fresh "$work/out-ours"
  measure $id ours -- "$bin_dir/unzip_bench" "$archive" "$work/out-ours"
}
ref() {
  fresh "$work/out-unzip"
  measure $id ref -- /usr/bin/unzip -o -q "$archive" -d "$work/out-unzip"
}
interleave "$rounds" ours ref

if ! diff -rq "$work/out-unzip" "$work/out-ours" > "$work/diff"; then
  echo "the unpacked trees differ:" >&2
  head "$work/diff" >&2
  exit 1
fi
bench_report
