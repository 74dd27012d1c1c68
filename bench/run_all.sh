#!/usr/bin/env bash
# Every benchmark in one command: installs the Debian packages it needs, builds the programs,
# runs each comparison (ours and the standard tool as whole processes, taking turns round by
# round) and writes bench/RESULTS.md: the machine, then one table of wall, CPU and peak RSS per
# comparison, then the window's figures.
#
#   bash bench/run_all.sh            the full run (about an hour on 2 cores, 40 minutes of it
#                                    over the shaped link)
#   QUICK=1 bash bench/run_all.sh    small sizes and few rounds, a smoke check (about 8 minutes)
#
# Environment:
#   BIN_DIR   take the programs from this folder instead of building (it must hold every
#             target listed below, run_timed included)
#   BUILD_DIR where to build (default build-bench), RelWithDebInfo as the other builds
#   ROUNDS    the counted rounds of every comparison instead of each one's own number
#   OUT       the report to write (default bench/RESULTS.md)
set -euo pipefail

cd "$(dirname "$0")/.."
root="$PWD"
quick="${QUICK:-0}"
out="${OUT:-$root/bench/RESULTS.md}"
started=$(date +%s)
load_at_start="$(cut -d' ' -f1-3 /proc/loadavg)"

say() { echo "[$(date +%H:%M:%S)] $*" >&2; }

targets=(run_timed md5_stream_bench unzip_bench download_list_bench download_bench worker_bench
         no_update_bench log_bench vela-logcat vela-publish vela-service velalauncher.exe
         velagc.exe)

say "packages"
bash scripts/install-deps.sh

if [[ -n "${BIN_DIR:-}" ]]; then
  bin_dir="$(cd "$BIN_DIR" && pwd)"
  build_note="programs from $bin_dir"
else
  build_dir="${BUILD_DIR:-build-bench}"
  say "building into $build_dir"
  launcher=()
  command -v ccache > /dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_BENCH=ON \
    "${launcher[@]}" > /dev/null
  cmake --build "$build_dir" --target "${targets[@]}" -j2 > "$build_dir/bench-build.log" ||
    { tail -n 30 "$build_dir/bench-build.log" >&2; exit 1; }
  bin_dir="$(cd "$build_dir/bin" && pwd)"
  build_note="built RelWithDebInfo into $build_dir"
fi
for target in "${targets[@]}"; do
  [[ -x "$bin_dir/$target" ]] || { echo "missing: $bin_dir/$target" >&2; exit 1; }
done

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT
export RESULTS_DIR="$results" BIN_DIR="$bin_dir"

# name SCRIPT VARIABLE=VALUE...: one comparison script with its sizes; a failure is reported
# and the run goes on with the next one.
failures=()
run() {
  local name="$1" script="$2"; shift 2
  local settings=("$@")
  [[ -n "${ROUNDS:-}" ]] && settings+=("ROUNDS=$ROUNDS")
  say "$name (${settings[*]})"
  local begin
  begin=$(date +%s)
  if env "${settings[@]}" bash "bench/$script" > "$results/$name.log" 2>&1; then
    say "$name done in $(( $(date +%s) - begin )) s"
  else
    say "$name FAILED after $(( $(date +%s) - begin )) s:"
    tail -n 15 "$results/$name.log" >&2
    failures+=("$name: $(grep -v '^|' "$results/$name.log" | tail -n 1)")
  fi
}

if [[ "$quick" == 1 ]]; then
  mode="QUICK=1 (smoke check: small sizes, few rounds; not for conclusions)"
  run md5 md5_stream.sh SIZE_MIB=128 ROUNDS=3
  run unzip unzip_bench.sh ENTRIES=2000 SIZE_MIB=64 ROUNDS=3
  run download_list download_list_bench.sh ENTRIES=5000 SIZE_MIB=128 ROUNDS=3  # digest cache rows too
  run downloads download_bench.sh BIG_MIB=128 SMALL_COUNT=500 ROUNDS=3
  run worker worker_bench.sh COUNT=500 ROUNDS=3
  run no_update no_update_bench.sh ROUNDS=5
  run signed signed_release_bench.sh ROUNDS=3 FILES=100 BIG_MIB=16
  run log log_bench.sh LINES=50000 ROUNDS=3
  run ui ui_bench.sh ROUNDS=1 SIZE_MIB=8
  run publish publish_bench.sh FILES=300 SIZE_MIB=40 ROUNDS=1
  run link_check link_check.sh
  run link link_bench.sh FILES=200 FAR_FILES=50 BIG_MIB=32 PRODUCT_MIB=64 ROUNDS=1
else
  mode="full"
  run md5 md5_stream.sh SIZE_MIB=1024 ROUNDS=7
  run unzip unzip_bench.sh ENTRIES=20000 SIZE_MIB=1024 ROUNDS=5
  run download_list download_list_bench.sh ENTRIES=50000 SIZE_MIB=2048 ROUNDS=9  # digest cache rows too
  run downloads download_bench.sh BIG_MIB=1024 SMALL_COUNT=2000 SMALL_BYTES=4096 ROUNDS=11
  run worker worker_bench.sh COUNT=2000 ROUNDS=9
  run no_update no_update_bench.sh ROUNDS=40
  run signed signed_release_bench.sh ROUNDS=15
  run log log_bench.sh LINES=200000 ROUNDS=5
  run ui ui_bench.sh ROUNDS=3 SIZE_MIB=24 RATE=4m
  run publish publish_bench.sh FILES=3000 SIZE_MIB=400 ROUNDS=3
  run link_check link_check.sh
  run link link_bench.sh FILES=2000 FAR_FILES=300 BIG_MIB=256 PRODUCT_MIB=300 ROUNDS=2
fi

# --- the report -------------------------------------------------------------------------------
field() { awk -F: -v k="$1" '$1 ~ k { sub(/^[ \t]+/, "", $2); print $2; exit }'; }
cpu_model="$(lscpu | field '^Model name')"
memory="$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
commit="$(git rev-parse --short HEAD 2> /dev/null || echo unknown)"
[[ -n "$(git status --porcelain -- . ':!bench' 2> /dev/null)" ]] && commit+=" with uncommitted changes"
minutes=$(( ($(date +%s) - started + 30) / 60 ))
{
  echo "# Benchmark results"
  echo
  echo "Written by \`bash bench/run_all.sh\`, mode: $mode."
  echo
  echo "| machine | |"
  echo "|---|---|"
  echo "| CPU | $cpu_model |"
  echo "| cores | $(nproc) usable ($(lscpu | field '^CPU\(s\)') online) |"
  echo "| memory | $memory |"
  echo "| kernel | $(uname -r) |"
  echo "| Debian | $(cat /etc/debian_version) |"
  echo "| date | $(date -u -d "@$started" '+%Y-%m-%d %H:%M UTC'), run took about $minutes min |"
  echo "| load average | $load_at_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end |"
  echo "| code | $commit, $build_note |"
  echo
  echo "Every side is a whole process (or, for a reference, the processes it takes), started"
  echo "and reaped from outside by the same wrapper (\`bench/measure.py\` through \`run_timed\`):"
  echo "wall time from exec to the end, CPU time (user + system, median over the rounds) and peak"
  echo "RSS (largest over the rounds) from \`wait4\`. The two sides of a comparison use the same"
  echo "data in the same cache state and take turns round by round after one uncounted warm-up"
  echo "run each (the one that goes first alternates). **ratio = ours / reference time**: below"
  echo "1.0 ours is faster. Others share this machine's cores, so compare the min columns too."
  if ((${#failures[@]})); then
    echo
    echo "Comparisons that failed in this run:"
    for failure in "${failures[@]}"; do echo "- $failure"; done
  fi
  echo
} > "$results/header.md"
python3 bench/report.py --header "$results/header.md" -- "$results" > "$out"
if [[ -f "$results/link_check.md" ]]; then
  { echo; cat "$results/link_check.md"; } >> "$out"
fi
say "wrote $out"
((${#failures[@]} == 0))
