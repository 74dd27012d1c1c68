#!/usr/bin/env bash
# The daily log file, writing and reading back, each run a whole process timed from outside,
# the two sides of every comparison taking turns round by round:
#   writing: log_bench writing LINES lines (one fwrite and one fflush per line, as the launcher
#            does) clear, scrambled, and scrambled from four threads, each against the floor:
#            `log_bench raw`, lines of the clear line's length written with nothing else. Every
#            run writes into an empty folder after `sync`.
#   reading: vela-logcat decoding the scrambled file against cat copying it, both from the page
#            cache to /dev/null. Fails if vela-logcat finds an undecodable line.
#
#   bash bench/log_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: LINES (200000), ROUNDS (3).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
lines="${LINES:-200000}"
rounds="${ROUNDS:-3}"
need "$bin_dir/log_bench" "$bin_dir/vela-logcat" /usr/bin/cat

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/log-bench-XXXXXX")"
trap 'rm -rf "$work"; bench_cleanup' EXIT

# The floor's line length and the file to read come from one untimed run of each form.
"$bin_dir/log_bench" clear "$work/sample" "$lines" > /dev/null
"$bin_dir/log_bench" scrambled "$work/sample" "$lines" > /dev/null
clear_files=("$work/sample/clear/"*.txt)
scrambled_files=("$work/sample/scrambled/"*.txt)
length=$(( $(stat -c %s "${clear_files[0]}") / lines ))

# fresh DIR: an empty folder, and no earlier run's writes still to reach the disk.
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  sync
}

write_compare() {  # ID MODE TITLE
  local id="$1" mode="$2"
  bench_meta "$id" title "$3, $lines lines"
  bench_meta "$id" ours "log_bench $mode"
  bench_meta "$id" ref "log_bench raw (fwrite+fflush of $length-byte lines)"
  bench_meta "$id" note "one flush per line into a day file; the reference writes lines of the clear line's length and does nothing else, the floor of any logger that flushes per line"
  ours_run() {
    fresh "$work/ours"
    measure "$id" ours -- "$bin_dir/log_bench" "$mode" "$work/ours" "$lines"
  }
  ref_run() {
    fresh "$work/raw"
    measure "$id" ref -- "$bin_dir/log_bench" raw "$work/raw" "$lines" "$length"
  }
  interleave "$rounds" ours_run ref_run
}
write_compare log_clear clear "Log writing, clear lines"
write_compare log_scrambled scrambled "Log writing, scrambled lines"
write_compare log_threads scrambled4 "Log writing, scrambled lines from 4 threads"

file="${scrambled_files[0]}"
warm "$file"
id=log_read
bench_meta $id title "Log reading, $lines scrambled lines ($(( $(stat -c %s "$file") >> 20 )) MiB)"
bench_meta $id ours vela-logcat
bench_meta $id ref cat
bench_meta $id note "file from the page cache to /dev/null; cat copies, ours decodes every line"
ours_read() {
  measure $id ours --stderr "$work/logcat.err" -- "$bin_dir/vela-logcat" "$file"
  grep -q ", 0 undecodable" "$work/logcat.err" || { echo "vela-logcat failed: $(cat "$work/logcat.err")" >&2; exit 1; }
}
ref_read() {
  measure $id ref -- /usr/bin/cat "$file"
}
interleave "$rounds" ours_read ref_read
bench_report
