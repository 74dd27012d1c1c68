#!/usr/bin/env bash
# Streamed MD5 of one large file: md5_stream_bench (file_md5_stream) against
# `openssl dgst -md5`, each run ROUNDS times in turn on the same cached file. Prints wall time,
# throughput and peak RSS of each, and the throughput ratio ours/openssl (best round of each).
#
#   bash bench/md5_stream.sh [FILE [BIN_DIR]]   without FILE: a 1 GiB file of random bytes in a
#                                               temp folder; BIN_DIR defaults to build/bin
# Environment: SIZE_MIB (1024, for the made file), ROUNDS (5).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
file="${1:-}"
bin_dir="${2:-$here/../build/bin}"
bench="$bin_dir/md5_stream_bench"
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-5}"

for tool in "$bench" /usr/bin/openssl /usr/bin/time; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [[ -z "$file" ]]; then
  file="$work/big.bin"
  echo "making a ${size_mib} MiB file..." >&2
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
fi
bytes=$(stat -c %s "$file")
cat "$file" > /dev/null   # into the page cache before any timing

# run NAME COMMAND...: one timed run; appends "seconds peak_rss_kib" to $work/NAME.times and
# keeps the digest it printed in $work/NAME.digest.
run() {
  local name="$1"; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > "$work/out"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v r="$(cat "$work/rss")" 'BEGIN {printf "%.4f %d\n", e - s, r}' \
    >> "$work/$name.times"
  awk '{print tolower($1)}' "$work/out" > "$work/$name.digest"
}

for ((i = 0; i < rounds; ++i)); do
  run ours "$bench" "$file"
  run openssl /usr/bin/openssl dgst -md5 -r "$file"
done

if ! cmp -s "$work/ours.digest" "$work/openssl.digest"; then
  echo "digests differ: $(cat "$work/ours.digest") vs $(cat "$work/openssl.digest")" >&2
  exit 1
fi

best() { sort -n "$work/$1.times" | head -1 | cut -d' ' -f1; }
median() { sort -n "$work/$1.times" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { sort -n -k2 "$work/$1.times" | tail -1 | cut -d' ' -f2; }

printf 'file: %s (%d bytes), %d rounds, digest %s\n' "$file" "$bytes" "$rounds" \
  "$(cat "$work/ours.digest")"
printf '%-8s %10s %10s %12s %14s\n' tool best_s median_s best_MiB/s peak_RSS_KiB
for name in ours openssl; do
  awk -v n="$name" -v b="$(best $name)" -v m="$(median $name)" -v size="$bytes" \
      -v rss="$(peak $name)" \
      'BEGIN {printf "%-8s %10.3f %10.3f %12.1f %14d\n", n, b, m, size / 1048576 / b, rss}'
done
awk -v ob="$(best openssl)" -v ub="$(best ours)" -v om="$(median openssl)" -v um="$(median ours)" \
  'BEGIN {printf "throughput ratio ours/openssl: best %.3f, median %.3f\n", ob / ub, om / um}'
