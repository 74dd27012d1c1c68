#!/usr/bin/env bash
# BuildDownloadList over an installation whose files are all current against `md5sum` over the
# same files, both from the page cache, for the first 5,000 and for all ENTRIES entries. Prints
# the best and median time of each, their ratio, and how our time grows with the entry count.
#
#   bash bench/download_list_bench.sh [BIN_DIR]   BIN_DIR defaults to build/bin
# Environment: ENTRIES (50000), SIZE_MIB (2048), ROUNDS (3), WORK (temp folder to use).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="${1:-$here/../build/bin}"
bench="$bin_dir/download_list_bench"
entries="${ENTRIES:-50000}"
size_mib="${SIZE_MIB:-2048}"
rounds="${ROUNDS:-3}"
small=$((entries / 10))

for tool in "$bench" /usr/bin/md5sum; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/download-list-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "making $entries files of about $size_mib MiB with their list..." >&2
"$bench" --make "$work" "$entries" "$size_mib"
(cd "$work/inst" && xargs -d '\n' cat < ../files.txt > /dev/null)   # into the page cache

# ours N: BuildDownloadList's own time (the list is read before the clock starts).
ours() {
  "$bench" "$work" "$1" | tee -a "$work/ours.out" | awk '{for (i = 1; i < NF; ++i) if ($(i+1) == "s,") print $i}'
}
# md5sum_run N: wall time of md5sum over the first N files.
md5sum_run() {
  local start end
  start=$(date +%s.%N)
  (cd "$work/inst" && head -n "$1" ../files.txt | xargs -d '\n' md5sum > /dev/null)
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.4f\n", e - s}'
}

for n in "$small" "$entries"; do
  for ((i = 0; i < rounds; ++i)); do
    ours "$n" >> "$work/ours.$n"
    md5sum_run "$n" >> "$work/md5sum.$n"
  done
done

best() { sort -n "$1" | head -1; }
median() { sort -n "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

tail -1 "$work/ours.out"
printf '%8s %-7s %10s %10s\n' entries tool best_s median_s
for n in "$small" "$entries"; do
  for name in ours md5sum; do
    printf '%8d %-7s %10.3f %10.3f\n' "$n" "$name" "$(best "$work/$name.$n")" "$(median "$work/$name.$n")"
  done
  awk -v o="$(best "$work/ours.$n")" -v m="$(best "$work/md5sum.$n")" -v n="$n" \
    'BEGIN {printf "%8d time ratio ours/md5sum (best): %.3f (target <= 1.2)\n", n, o / m}'
done
awk -v a="$(best "$work/ours.$small")" -v b="$(best "$work/ours.$entries")" -v s="$small" -v e="$entries" \
  'BEGIN {printf "growth %d -> %d entries: x%.2f time for x%.0f entries (%.1f -> %.1f us per entry)\n", s, e, b / a, e / s, a * 1e6 / s, b * 1e6 / e}'
