# shellcheck shell=bash
# Sourced by every comparison script: where the programs are, how a run is timed, how the two
# sides take turns, and where the figures go.
#
# A script names its comparisons (bench_meta), times each side with `measure ID ours|ref ...`
# inside the functions that `interleave` calls, and ends with `bench_report`. Run alone, the
# figures go to a temp folder and the script prints their table; under run_all.sh they go to
# RESULTS_DIR, from which report.py writes bench/RESULTS.md.

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/nginx_conf.sh
source "$bench_dir/nginx_conf.sh"

# bench_init [BIN_DIR]: checks the programs folder and makes the results folder.
bench_init() {
  bin_dir="$(cd "${1:-${BIN_DIR:-$bench_dir/../build/bin}}" && pwd)"
  export RUN_TIMED="$bin_dir/run_timed"
  [[ -x "$RUN_TIMED" ]] || { echo "missing: $RUN_TIMED (build the run_timed target)" >&2; exit 1; }
  if [[ -n "${RESULTS_DIR:-}" ]]; then
    results="$RESULTS_DIR"
    own_results=""
  else
    results="$(mktemp -d)"
    own_results="$results"
  fi
  mkdir -p "$results"
  bench_ids=()
  counted=1
}

# own_process_view "$@": runs the calling script again in a PID namespace of its own, with its
# own /proc, when the system allows it (else it goes on as it is). For the benchmarks that run
# the launcher, which looks for its client's processes machine-wide.
own_process_view() {
  if [[ -z "${BENCH_OWN_PIDS:-}" ]] && unshare --pid --fork --mount-proc true 2> /dev/null; then
    BENCH_OWN_PIDS=1 exec unshare --pid --fork --mount-proc --kill-child "$BASH" "$0" "$@"
  fi
}

# need TOOL...: every tool must be an executable file.
need() {
  local tool
  for tool in "$@"; do
    [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
  done
}

# bench_meta ID KEY VALUE...: one fact about a comparison (title, ours, ref, goal_ratio,
# goal_rss_mib, note). Keys may repeat (note).
bench_meta() {
  local id="$1" key="$2"; shift 2
  if [[ "$key" == title ]]; then
    bench_ids+=("$id")
    rm -f "$results/$id".*
    printf 'order\t%s\n' "$(date +%s%N)" > "$results/$id.meta"
  fi
  printf '%s\t%s\n' "$key" "$*" >> "$results/$id.meta"
}

# measure ID SIDE MEASURE_ARGS...: one timed run of one side (see measure.py); the line goes to
# the comparison's figures unless this is a warm-up run.
measure() {
  local id="$1" side="$2"; shift 2
  local out="$results/$id.$side"
  [[ "$counted" == 1 ]] || out="$results/warmup"
  python3 "$bench_dir/measure.py" "$out" "$@"
}

# interleave ROUNDS OURS_FN REF_FN: one uncounted warm-up run of each side, then ROUNDS rounds
# in which the sides take turns, the one that goes first alternating, so that a burst of other
# work on the machine, or a cache the first run leaves, falls on both alike. Each function gets
# the round number (0 for the warm-up).
interleave() {
  local rounds="$1" ours="$2" ref="$3" round
  counted=0
  "$ours" 0
  "$ref" 0
  counted=1
  for ((round = 1; round <= rounds; ++round)); do
    if ((round % 2)); then
      "$ours" "$round"
      "$ref" "$round"
    else
      "$ref" "$round"
      "$ours" "$round"
    fi
  done
}

# bench_report: run alone, prints the table of this script's comparisons.
bench_report() {
  if [[ -n "$own_results" ]]; then
    python3 "$bench_dir/report.py" --only "${bench_ids[@]}" -- "$results"
  fi
}

# bench_cleanup: for the scripts' exit traps; removes the results folder of a script run alone.
bench_cleanup() {
  [[ -n "${own_results:-}" ]] && rm -rf "$own_results"
  return 0
}

# warm FILE...: reads files into the page cache, so both sides start from the same cached state.
warm() {
  cat "$@" > /dev/null
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_nginx PREFIX ROOT [SERVER_LINES]: a foreground nginx serving ROOT on a free loopback
# port that logs, per request, its connection number and method to PREFIX/access.log (one write
# per request, the same for both sides), so the requests and connections of each run can be
# counted. Sets nginx_pid, nginx_port and nginx_base.
nginx_pid=""
start_nginx() {
  local prefix="$1" root="$2" lines="${3:-}"
  mkdir -p "$prefix"
  nginx_port="$(free_port)"
  nginx_conf "$prefix" "$nginx_port" "$root" "keepalive_requests 100000; $lines" \
    "log_format bench '\$connection \$request_method \$status'; access_log $prefix/access.log bench;" \
    > "$prefix/nginx.conf"
  /usr/sbin/nginx -p "$prefix/" -c "$prefix/nginx.conf" -e "$prefix/error.log" &
  nginx_pid=$!
  nginx_base="http://127.0.0.1:$nginx_port"
  local i
  for ((i = 0; i < 100; ++i)); do
    if curl -s -o /dev/null "$nginx_base/" 2> /dev/null; then
      : > "$prefix/access.log"
      return 0
    fi
    kill -0 "$nginx_pid" 2> /dev/null || break
    sleep 0.05
  done
  echo "nginx did not start" >&2
  exit 1
}
stop_nginx() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
    nginx_pid=""
  fi
}

# log_mark PREFIX: the access log's current line count. log_count PREFIX MARK prints the requests
# logged since MARK as "requests connections heads": every request a client made, on how many
# connections, how many of them HEAD.
log_mark() {
  wc -l < "$1/access.log"
}
log_count() {
  sleep 0.05   # nginx logs a request after it sent the answer: let the last line land
  tail -n "+$(($2 + 1))" "$1/access.log" |
    awk '{ n++; c[$1] = 1; if ($2 == "HEAD") h++ } END { printf "%d %d %d\n", n, length(c), h }'
}

# requests_note ID SIDE PREFIX MARK: records what the run since MARK asked of nginx.
requests_note() {
  [[ "$counted" == 1 ]] || return 0
  log_count "$3" "$4" >> "$results/$1.$2.requests"
}

# start_link_proxy PROFILE UPSTREAM_PORT [LOG]: link_proxy.py in front of a loopback server,
# giving every connection through it the round trip and the shared rate of a profile
# (broadband, far). Sets link_pid, link_port and link_base; the proxy's CPU and byte counts go to
# LOG (default /dev/null) when stop_link_proxy ends it.
link_pid=""
start_link_proxy() {
  local ready
  ready="$(mktemp)"
  # Ahead of the other work on the machine, as a line would be: a late wake-up of the proxy
  # would lengthen the round trip (without the right to, nice warns and goes on as it is).
  nice -n -10 python3 "$bench_dir/link_proxy.py" --listen 0 --upstream "127.0.0.1:$2" \
    --profile "$1" > "$ready" 2> "${3:-/dev/null}" &
  link_pid=$!
  local i
  for ((i = 0; i < 100; ++i)); do
    link_port="$(sed -n 's/^ready //p' "$ready")"
    [[ -n "$link_port" ]] && break
    kill -0 "$link_pid" 2> /dev/null || break
    sleep 0.05
  done
  rm -f "$ready"
  [[ -n "$link_port" ]] || { echo "link_proxy did not start" >&2; exit 1; }
  link_base="http://127.0.0.1:$link_port"
}
stop_link_proxy() {
  if [[ -n "$link_pid" ]]; then
    kill "$link_pid" 2> /dev/null || true
    wait "$link_pid" 2> /dev/null || true
    link_pid=""
  fi
}

# interleave3 ROUNDS OURS_FN REF_A_FN REF_B_FN: interleave for ours against two references run
# in the same rounds (ours' run counting for both comparisons), the order rotating each round.
interleave3() {
  local rounds="$1" round
  local sides=("$2" "$3" "$4")
  counted=0
  "${sides[0]}" 0
  "${sides[1]}" 0
  "${sides[2]}" 0
  counted=1
  for ((round = 1; round <= rounds; ++round)); do
    local first=$(((round - 1) % 3))
    "${sides[first]}" "$round"
    "${sides[(first + 1) % 3]}" "$round"
    "${sides[(first + 2) % 3]}" "$round"
  done
}
