#!/usr/bin/env bash
# Downloads from nginx on loopback with CurlDownloader (download_bench) and with the curl tool,
# side by side: one 1 GiB file (throughput, peak RSS) and 2,000 files of 4 KiB one after another
# (files per second). Prints the figures and the ratios ours/curl.
#
#   bash bench/download_bench.sh [BIN_DIR]     BIN_DIR defaults to build/bin
# Environment: BIG_MIB (1024), SMALL_COUNT (2000), SMALL_BYTES (4096), ROUNDS (5).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="${1:-$here/../build/bin}"
bench="$bin_dir/download_bench"
nginx=/usr/sbin/nginx
big_mib="${BIG_MIB:-1024}"
small_count="${SMALL_COUNT:-2000}"
small_bytes="${SMALL_BYTES:-4096}"
rounds="${ROUNDS:-5}"

for tool in "$bench" "$nginx" /usr/bin/curl /usr/bin/time; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
chmod 755 "$work"   # nginx workers started by root run as another user
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- the files --------------------------------------------------------------------------------
mkdir -p "$work/root/small" "$work/out" "$work/logs"
echo "making ${big_mib} MiB file and ${small_count} files of ${small_bytes} bytes..." >&2
head -c "$((big_mib * 1024 * 1024))" /dev/urandom > "$work/root/big.bin"
head -c "$small_bytes" /dev/urandom > "$work/small.proto"
for ((i = 0; i < small_count; ++i)); do cp "$work/small.proto" "$work/root/small/$i.bin"; done
cat "$work/root/big.bin" > /dev/null   # into the page cache before any timing

# --- nginx on a free loopback port ------------------------------------------------------------
start_nginx() {
  local port="$1"
  cat > "$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port;
    root $work/root;
  }
}
EOF
  "$nginx" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if curl -sf -o /dev/null "http://127.0.0.1:$port/small/0.bin"; then return 0; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
  return 1
}
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_nginx "$candidate"; then port="$candidate"; break; fi
done
[[ -n "$port" ]] || { echo "nginx did not start" >&2; exit 1; }
base="http://127.0.0.1:$port"

# --- helpers ----------------------------------------------------------------------------------
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# run LABEL CMD...: runs under /usr/bin/time, prints "seconds peak_kib"
run_timed() {
  local start end
  start=$(now)
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > "$work/stdout.txt"
  end=$(now)
  echo "$(calc "$end - $start") $(cut -d' ' -f2 "$work/time.txt")"
}
best() { sort -n | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# --- one big file -----------------------------------------------------------------------------
big_bytes=$(stat -c %s "$work/root/big.bin")
: > "$work/big_curl.txt"; : > "$work/big_ours.txt"
for ((r = 0; r < rounds; ++r)); do
  rm -f "$work/out/big"*
  run_timed curl -s -o "$work/out/big.curl" "$base/big.bin" >> "$work/big_curl.txt"
  rm -f "$work/out/big"*
  run_timed "$bench" "$base/big.bin" "$work/out/big.ours" >> "$work/big_ours.txt"
  cmp -s "$work/out/big.ours" "$work/root/big.bin" || { echo "our download differs" >&2; exit 1; }
done
rm -f "$work/out/big"*
curl_big_s=$(cut -d' ' -f1 "$work/big_curl.txt" | best)
ours_big_s=$(cut -d' ' -f1 "$work/big_ours.txt" | best)
curl_big_m=$(cut -d' ' -f1 "$work/big_curl.txt" | median)
ours_big_m=$(cut -d' ' -f1 "$work/big_ours.txt" | median)
curl_rss=$(cut -d' ' -f2 "$work/big_curl.txt" | sort -n | tail -1)
ours_rss=$(cut -d' ' -f2 "$work/big_ours.txt" | sort -n | tail -1)

# --- many small files -------------------------------------------------------------------------
: > "$work/curl.list"; : > "$work/ours.list"
mkdir -p "$work/out/curl" "$work/out/ours"
for ((i = 0; i < small_count; ++i)); do
  printf 'url = "%s/small/%d.bin"\noutput = "%s/out/curl/%d"\n' "$base" "$i" "$work" "$i" >> "$work/curl.list"
  printf '%s/small/%d.bin\n' "$base" "$i" >> "$work/ours.list"
done
: > "$work/small_curl.txt"; : > "$work/small_ours.txt"
for ((r = 0; r < rounds; ++r)); do
  rm -f "$work/out/curl/"* "$work/out/ours/"*
  run_timed curl -s -K "$work/curl.list" >> "$work/small_curl.txt"
  run_timed "$bench" --list "$work/ours.list" "$work/out/ours" >> "$work/small_ours.txt"
  [[ $(ls "$work/out/ours" | wc -l) -eq $small_count ]] || { echo "files missing" >&2; exit 1; }
done
curl_small_s=$(cut -d' ' -f1 "$work/small_curl.txt" | best)
ours_small_s=$(cut -d' ' -f1 "$work/small_ours.txt" | best)
curl_small_m=$(cut -d' ' -f1 "$work/small_curl.txt" | median)
ours_small_m=$(cut -d' ' -f1 "$work/small_ours.txt" | median)
ours_small_rss=$(cut -d' ' -f2 "$work/small_ours.txt" | sort -n | tail -1)

# --- report -----------------------------------------------------------------------------------
# Rates of the best run and of the median run; ratios are ours over curl (above 1.0: faster).
mibps() { calc "$big_bytes / $1 / 1048576"; }
fps() { calc "$small_count / $1"; }
printf 'big file: %d bytes from nginx on loopback, %d rounds each\n' "$big_bytes" "$rounds"
printf '  %-16s best %7.3f s %8.1f MiB/s   median %7.3f s %8.1f MiB/s   peak RSS %6d KiB\n' \
  "curl -s -o" "$curl_big_s" "$(mibps "$curl_big_s")" "$curl_big_m" "$(mibps "$curl_big_m")" "$curl_rss"
printf '  %-16s best %7.3f s %8.1f MiB/s   median %7.3f s %8.1f MiB/s   peak RSS %6d KiB\n' \
  "download_bench" "$ours_big_s" "$(mibps "$ours_big_s")" "$ours_big_m" "$(mibps "$ours_big_m")" "$ours_rss"
printf '  throughput ratio ours/curl: best %.3f, median %.3f\n' \
  "$(calc "$curl_big_s / $ours_big_s")" "$(calc "$curl_big_m / $ours_big_m")"
printf 'small files: %d x %d bytes one after another, %d rounds each\n' \
  "$small_count" "$small_bytes" "$rounds"
printf '  %-16s best %7.3f s %8.1f files/s  median %7.3f s %8.1f files/s\n' \
  "curl -K list" "$curl_small_s" "$(fps "$curl_small_s")" "$curl_small_m" "$(fps "$curl_small_m")"
printf '  %-16s best %7.3f s %8.1f files/s  median %7.3f s %8.1f files/s  peak RSS %d KiB\n' \
  "download_bench" "$ours_small_s" "$(fps "$ours_small_s")" "$ours_small_m" "$(fps "$ours_small_m")" \
  "$ours_small_rss"
printf '  rate ratio ours/curl: best %.3f, median %.3f   (ours: HEAD + GET per file)\n' \
  "$(calc "$curl_small_s / $ours_small_s")" "$(calc "$curl_small_m / $ours_small_m")"
