#!/usr/bin/env bash
# The daily log file, writing and reading back. log_bench writes LINES lines clear, scrambled
# and scrambled from four threads, beside a plain fwrite+fflush of lines of the same length;
# then vela-logcat decodes the scrambled file, side by side with cat copying the same file (the
# floor of reading it), each ROUNDS times in turn. Prints lines per second and the ratios.
#
#   bash bench/log_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: LINES (200000), ROUNDS (3).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="${1:-$here/../build/bin}"
lines="${LINES:-200000}"
rounds="${ROUNDS:-3}"

for tool in "$bin_dir/log_bench" "$bin_dir/vela-logcat" /usr/bin/cat; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== writing ($lines lines, one flush per line)"
"$bin_dir/log_bench" "$work" "$lines"

scrambled=("$work"/scrambled/*.txt)
file="${scrambled[0]}"
bytes=$(stat -c %s "$file")
cat "$file" > /dev/null   # into the page cache before any timing

# Wall seconds of one run of the command, output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2> "$work/stderr"
  end=$(date +%s%N)
  echo $(( end - start ))
}

best_logcat=""
best_cat=""
for ((round = 0; round < rounds; round++)); do
  ns=$(seconds "$bin_dir/vela-logcat" "$file")
  grep -q ", 0 undecodable" "$work/stderr" || { echo "vela-logcat failed" >&2; exit 1; }
  [[ -z "$best_logcat" || "$ns" -lt "$best_logcat" ]] && best_logcat="$ns"
  ns=$(seconds cat "$file")
  [[ -z "$best_cat" || "$ns" -lt "$best_cat" ]] && best_cat="$ns"
done

echo "== reading the scrambled file ($bytes bytes, best of $rounds)"
awk -v lines="$lines" -v bytes="$bytes" -v ours="$best_logcat" -v floor="$best_cat" 'BEGIN {
  printf "%-22s %8.3f s %11.0f lines/s %8.1f MB/s\n", "vela-logcat", ours / 1e9, lines / (ours / 1e9), bytes / (ours / 1e3)
  printf "%-22s %8.3f s %11.0f lines/s %8.1f MB/s\n", "cat", floor / 1e9, lines / (floor / 1e9), bytes / (floor / 1e3)
  printf "ratio vela-logcat/cat (time of cat over ours): %.3f\n", floor / ours
}'
