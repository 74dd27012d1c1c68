#!/usr/bin/env bash
# Streamed MD5 of one large file: md5_stream_bench (file_md5_stream, the update worker's package
# check) against `openssl dgst -md5`, both whole processes on the same file from the page cache,
# taking turns round by round. Fails when the two print different digests.
#
#   bash bench/md5_stream.sh [FILE [BIN_DIR]]   without FILE: a file of random bytes in a temp
#                                               folder; BIN_DIR defaults to build/bin
# Environment: SIZE_MIB (1024, for the made file), ROUNDS (5).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

file="${1:-}"
bench_init "${2:-}"
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-5}"
need "$bin_dir/md5_stream_bench" /usr/bin/openssl

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/md5-bench-XXXXXX")"
trap 'rm -rf "$work"; bench_cleanup' EXIT
if [[ -z "$file" ]]; then
  file="$work/big.bin"
  echo "md5: making a ${size_mib} MiB file..." >&2
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
fi
bytes=$(stat -c %s "$file")
warm "$file"

id=md5
bench_meta $id title "MD5 of a $((bytes >> 20)) MiB file"
bench_meta $id ours md5_stream_bench
bench_meta $id ref "openssl dgst -md5"
bench_meta $id goal_ratio 1.11
bench_meta $id note "one file of random bytes from the page cache; ratio 1.11 is a throughput of 0.9 of openssl's"

ours() { measure $id ours --stdout "$work/ours.out" -- "$bin_dir/md5_stream_bench" "$file"; }
ref() { measure $id ref --stdout "$work/ref.out" -- /usr/bin/openssl dgst -md5 -r "$file"; }
interleave "$rounds" ours ref

ours_digest="$(awk '{print tolower($1)}' "$work/ours.out")"
ref_digest="$(awk '{print tolower($1)}' "$work/ref.out")"
if [[ "$ours_digest" != "$ref_digest" ]]; then
  echo "digests differ: $ours_digest vs $ref_digest" >&2
  exit 1
fi
bench_report
