#!/usr/bin/env bash
# Updates and downloads over a link like a real one: nginx on loopback behind link_proxy.py (the
# round trip and shared rate of a profile, connection set-up included), whole process against
# whole process, the sides taking turns round by round. Per profile (broadband: 40 ms, 100
# Mbit/s; far: 150 ms, 20 Mbit/s):
#   files:  an update of FILES small files (1 to 64 KiB) onto a fresh copy of the old
#           installation: worker_bench (the list, the download list, the files, MD5 checks,
#           installation; [Update] Connections=CONNECTIONS in its settings.ini) against
#           (a) one curl making the same HEAD and GET per file one at a time, then cp -r, and
#           (b) curl --parallel --parallel-max CONNECTIONS, GET only, then cp -r; ours' run of a
#           round counts for both comparisons
#   big:    one BIG_MIB file by download_bench (HEAD, then GET) against the line's limit,
#           size / rate + 2 round trips, computed, not measured
#   zip:    (broadband only) a first installation from product.zip of PRODUCT_MIB: worker_bench
#           on an empty folder with a list naming the package, against aria2c -x CONNECTIONS
#           -s CONNECTIONS, then unzip
# Fails when an installation does not hold the release afterwards.
#
#   bash bench/link_bench.sh [BIN_DIR]   BIN_DIR defaults to build/bin
# Environment: PROFILES ("broadband far"), PARTS ("files big zip"), FILES (2000 broadband),
# FAR_FILES (300: one at a time, 2,000 files take about 10 minutes a run at far), BIG_MIB (256),
# FAR_BIG_MIB (BIG_MIB), PRODUCT_MIB (300), CONNECTIONS (6), ROUNDS (3), WORK.
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"

bench_init "${1:-}"
worker="$bin_dir/worker_bench"
download="$bin_dir/download_bench"
publish="$bin_dir/vela-publish"
profiles="${PROFILES:-broadband far}"
parts="${PARTS:-files big zip}"
connections="${CONNECTIONS:-6}"
rounds="${ROUNDS:-3}"
need "$worker" "$download" "$publish" /usr/sbin/nginx /usr/bin/curl /usr/bin/cp /usr/bin/unzip
[[ " $parts " != *" zip "* ]] || need /usr/bin/aria2c

work="$(mktemp -d "${WORK:-${TMPDIR:-/tmp}}/link-bench-XXXXXX")"
chmod 755 "$work"   # nginx workers started by root run as another user
cleanup() {
  stop_link_proxy
  stop_nginx
  rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

mkdir -p "$work/srv" "$work/settings"
# The launcher reads its settings beside itself; worker_bench takes the folder.
printf '[Update]\nConnections=%s\n' "$connections" > "$work/settings/settings.ini"
start_nginx "$work/nginx" "$work/srv" "sendfile on; tcp_nopush on;"

profile_figures() {
  case "$1" in
    broadband) rtt=0.040 rate_mbit=100 files="${FILES:-2000}" big_mib="${BIG_MIB:-256}" ;;
    far)
      rtt=0.150 rate_mbit=20 files="${FAR_FILES:-300}"
      big_mib="${FAR_BIG_MIB:-${BIG_MIB:-256}}" ;;
    *) echo "unknown profile: $1" >&2; exit 2 ;;
  esac
}

# fresh_install FROM DIR: a copy of FROM (or an empty folder), its writes on the disk first.
fresh_install() {
  rm -rf "$2"
  if [[ -n "$1" ]]; then cp -a "$1" "$2"; else mkdir -p "$2"; fi
  sync
}

# same_tree PRODUCT INSTALL: every product file is in the installation, byte for byte.
same_tree() {
  (cd "$1" && find . -type f) | while read -r name; do
    cmp -s "$1/$name" "$2/$name" || { echo "$2 differs: $name" >&2; return 1; }
  done
}

# --- many small files ---------------------------------------------------------------------------
files_rows() {
  local profile="$1" set="$work/files-$files"
  if [[ ! -d "$set" ]]; then
    echo "link: making $files files in two versions..." >&2
    "$worker" --make "$set" "$files"
    (cd "$set/product" && find . -type f | sed 's|^\./||' | sort) > "$set/names"
  fi
  local rel="$work/srv/files-$profile" base="$link_base/files-$profile/"
  rm -rf "$rel"
  "$publish" --product "$set/product" --out "$rel" --base-url "$base" --release-version 1900 \
    --files-only > /dev/null
  find "$rel" -type f -exec cat {} + > /dev/null
  {
    printf 'url = "%supdate.xml"\nfail\nheader = "Connection: close"\noutput = "/dev/null"\n' "$base"
    awk -v b="${base}files/product/" -v d="$work/inst-serial/update/" '{
      printf "next\nurl = \"%s%s\"\nhead\nfail\noutput = \"/dev/null\"\n", b, $0
      printf "next\nurl = \"%s%s\"\nfail\ncreate-dirs\noutput = \"%s%s\"\n", b, $0, d, $0
    }' "$set/names"
  } > "$work/serial.cfg"
  awk -v b="${base}files/product/" -v d="$work/inst-parallel/update/" '{
    printf "url = \"%s%s\"\nfail\ncreate-dirs\noutput = \"%s%s\"\n", b, $0, d, $0
  }' "$set/names" > "$work/parallel.cfg"

  local serial="link_files_serial_$profile" parallel="link_files_parallel_$profile"
  local what="Update of $files small files (1 to 64 KiB), $profile link ($rtt s, $rate_mbit Mbit/s)"
  local n_note=""
  ((files >= 2000)) || [[ "$profile" != far ]] ||
    n_note="; $files files, not 2,000: one at a time, 2,000 take about 10 minutes a run at far"
  bench_meta "$serial" title "$what"
  bench_meta "$serial" ours "worker_bench (Connections=$connections)"
  bench_meta "$serial" ref "curl, HEAD and GET per file one at a time, + cp -r"
  bench_meta "$serial" goal_ratio 0.15
  bench_meta "$serial" note "nginx behind link_proxy.py; each run on a fresh copy of the old" \
    "installation after sync; ours' runs are the same as in the next row's$n_note"
  bench_meta "$parallel" title "$what"
  bench_meta "$parallel" ours "worker_bench (Connections=$connections)"
  bench_meta "$parallel" ref \
    "curl --parallel --parallel-max $connections --parallel-immediate, GET only, + cp -r"
  bench_meta "$parallel" goal_ratio 1.1
  bench_meta "$parallel" note "nginx behind link_proxy.py; the list first (its own" \
    "connection, as ours), then the files on up to $connections connections opened at once$n_note"

  ours_files() {
    fresh_install "$set/old" "$work/inst-ours"
    local mark; mark=$(log_mark "$work/nginx")
    measure "$serial" ours -- "$worker" --settings "$work/settings" "$work/inst-ours" \
      "${base}update.xml"
    requests_note "$serial" ours "$work/nginx" "$mark"
    if [[ "$counted" == 1 ]]; then
      tail -n 1 "$results/$serial.ours" >> "$results/$parallel.ours"
      tail -n 1 "$results/$serial.ours.requests" >> "$results/$parallel.ours.requests"
    fi
  }
  serial_files() {
    fresh_install "$set/old" "$work/inst-serial"
    local mark; mark=$(log_mark "$work/nginx")
    measure "$serial" ref -- /usr/bin/curl -s -K "$work/serial.cfg" \
      --then /usr/bin/cp -r "$work/inst-serial/update/." "$work/inst-serial/"
    requests_note "$serial" ref "$work/nginx" "$mark"
  }
  parallel_files() {
    fresh_install "$set/old" "$work/inst-parallel"
    local mark; mark=$(log_mark "$work/nginx")
    measure "$parallel" ref -- /usr/bin/curl -s -f -o /dev/null "${base}update.xml" \
      --then /usr/bin/curl -s --no-progress-meter --parallel --parallel-max "$connections" \
        --parallel-immediate -K "$work/parallel.cfg" \
      --then /usr/bin/cp -r "$work/inst-parallel/update/." "$work/inst-parallel/"
    requests_note "$parallel" ref "$work/nginx" "$mark"
  }
  interleave3 "$rounds" ours_files serial_files parallel_files
  for inst in ours serial parallel; do same_tree "$set/product" "$work/inst-$inst"; done
  rm -rf "$work/inst-ours" "$work/inst-serial" "$work/inst-parallel" "$rel"
}

# --- one big file -------------------------------------------------------------------------------
big_rows() {
  local profile="$1"
  local id="link_big_$profile"
  head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$work/srv/big.bin"
  warm "$work/srv/big.bin"
  local limit
  limit=$(awk -v b="$((big_mib * 1024 * 1024))" -v r="$rate_mbit" -v t="$rtt" \
    'BEGIN { printf "%.6f", b * 8 / (r * 1e6) + 2 * t }')
  bench_meta "$id" title \
    "Download of one $big_mib MiB file, $profile link ($rtt s, $rate_mbit Mbit/s)"
  bench_meta "$id" ours download_bench
  bench_meta "$id" ref "the line's limit, size / rate + 2 round trips (computed: $limit s)"
  bench_meta "$id" goal_ratio 1.11
  bench_meta "$id" note "nginx (sendfile) behind link_proxy.py; ratio 1.11 is 0.9 of the" \
    "limit's throughput; ours asks for the length first (HEAD), a round trip the limit leaves" \
    "out; the reference has no process, so no RSS or CPU"
  ours_big() {
    rm -f "$work/big.out"
    sync
    local mark; mark=$(log_mark "$work/nginx")
    measure "$id" ours -- "$download" "$link_base/big.bin" "$work/big.out"
    requests_note "$id" ours "$work/nginx" "$mark"
    cmp -s "$work/big.out" "$work/srv/big.bin" || { echo "our download differs" >&2; exit 1; }
  }
  limit_big() {
    [[ "$counted" == 1 ]] && echo "$limit 0 0 0" >> "$results/$id.ref"
    return 0
  }
  interleave "$rounds" ours_big limit_big
  rm -f "$work/big.out" "$work/srv/big.bin"
}

# --- first installation from product.zip --------------------------------------------------------
zip_rows() {
  local profile="$1"
  local id="link_zip_$profile" product="$work/zip-product"
  local rel="$work/srv/zip-$profile" base="$link_base/zip-$profile/"
  local product_mib="${PRODUCT_MIB:-300}" count=30
  echo "link: making a product of $product_mib MiB and its package..." >&2
  rm -rf "$product" "$rel"
  mkdir -p "$product/data"
  for ((i = 0; i < count; ++i)); do
    head -c "$((product_mib * 1024 * 1024 / count))" /dev/urandom > "$product/data/part$i.pak"
  done
  "$publish" --product "$product" --out "$rel" --base-url "$base" --release-version 1900 \
    --package-only > /dev/null
  warm "$rel/packages/product.zip"
  local zip_mb
  zip_mb=$(awk -v b="$(stat -c %s "$rel/packages/product.zip")" 'BEGIN { printf "%.0f", b / 1e6 }')
  bench_meta "$id" title "First installation from product.zip of $zip_mb MB, $profile link" \
    "($rtt s, $rate_mbit Mbit/s)"
  bench_meta "$id" ours "worker_bench (Connections=$connections) on an empty folder"
  bench_meta "$id" ref "aria2c -x $connections -s $connections -k 1M, then unzip"
  bench_meta "$id" goal_ratio 1.0
  bench_meta "$id" note "nginx (sendfile) behind link_proxy.py; ours also fetches the list and" \
    "checks the package's MD5; the line is shared, so more connections add no rate, only the" \
    "round trips they overlap"
  ours_zip() {
    fresh_install "" "$work/inst-ours"
    local mark; mark=$(log_mark "$work/nginx")
    measure "$id" ours -- "$worker" --settings "$work/settings" "$work/inst-ours" \
      "${base}update.xml"
    requests_note "$id" ours "$work/nginx" "$mark"
  }
  aria_zip() {
    fresh_install "" "$work/inst-aria"
    local mark; mark=$(log_mark "$work/nginx")
    measure "$id" ref -- /usr/bin/aria2c -q -x "$connections" -s "$connections" -k 1M \
      --file-allocation=none --allow-overwrite=true -d "$work/inst-aria/update" -o product.zip \
      "${base}packages/product.zip" \
      --then /usr/bin/unzip -o -q "$work/inst-aria/update/product.zip" -d "$work/inst-aria"
    requests_note "$id" ref "$work/nginx" "$mark"
  }
  interleave "$rounds" ours_zip aria_zip
  same_tree "$product" "$work/inst-ours"
  same_tree "$product" "$work/inst-aria"
  rm -rf "$work/inst-ours" "$work/inst-aria" "$rel" "$product"
}

for profile in $profiles; do
  profile_figures "$profile"
  start_link_proxy "$profile" "$nginx_port"
  for part in $parts; do
    case "$part" in
      files) files_rows "$profile" ;;
      big) big_rows "$profile" ;;
      zip) if [[ "$profile" == broadband ]]; then zip_rows "$profile"; fi ;;
      *) echo "unknown part: $part" >&2; exit 2 ;;
    esac
  done
  stop_link_proxy
done
bench_report
