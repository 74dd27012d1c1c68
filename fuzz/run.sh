#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#
#   bash fuzz/run.sh [SECONDS] [NAME...]   run each target (all when no NAME) for SECONDS (60)
#   bash fuzz/run.sh --merge [NAME...]     fold the scratch corpora into the kept seeds
#
# NAME is a target without "_fuzz" (update_list, zip_archive, ...). JOBS (default 1) targets run
# at once. Seeds are kept in git in fuzz/corpus/NAME/; a run reads them and writes the inputs it
# finds to build-fuzz/corpus-NAME/ (outside git). --merge adds to fuzz/corpus/NAME/ only those
# scratch inputs that reach coverage the seeds do not, so the kept corpus stays small.
# Crash, leak and time-out inputs go to build-fuzz/findings/; each target's output to
# build-fuzz/logs/NAME.log. One summary line per target; exit status 1 when any target found
# something.
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
seconds=60
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
jobs=${JOBS:-1}
build=build-fuzz

# The longest input each target is given: about the largest real input of its kind, so the
# fuzzer spends its time on structure rather than on bulk.
max_len() {
  case "$1" in
    pin_file | log_line) echo 4096 ;;
    client_data | resume_argument | command_line | base64 | hex_rc4 | desktop_files | envelope)
      echo 8192 ;;
    version_answer | channel_answer | zip_archive | profile | icon_file) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cc; do
    names+=("$(basename "$src" _fuzz.cc)")
  done
fi
for name in "${names[@]}"; do
  [ -f "fuzz/${name}_fuzz.cc" ] || { echo "no target $name (fuzz/${name}_fuzz.cc)" >&2; exit 2; }
done

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DVELA_FUZZ=ON -DVELA_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target $(printf '%s_fuzz ' "${names[@]}")
mkdir -p "$build/findings" "$build/logs"

# A scratch folder per target for the files its inputs make, removed even when the target
# crashed (its own clean-up then never ran); in memory when the system has /dev/shm.
scratch_base=/dev/shm
[ -d "$scratch_base" ] && [ -w "$scratch_base" ] || scratch_base=$build

run_one() {
  local name=$1
  local log="$build/logs/$name.log"
  local corpus="$build/corpus-$name"
  local scratch
  mkdir -p "$corpus" "fuzz/corpus/$name"
  scratch=$(mktemp -d "$scratch_base/vela_fuzz_${name}_XXXXXX")
  local status=0
  if [ $merge -eq 1 ]; then
    VELA_FUZZ_TMP=$scratch "$build/bin/${name}_fuzz" -merge=1 -max_len="$(max_len "$name")" \
      -timeout=10 "fuzz/corpus/$name" "$corpus" >"$log" 2>&1 || status=$?
  else
    VELA_FUZZ_TMP=$scratch "$build/bin/${name}_fuzz" -max_total_time="$seconds" \
      -max_len="$(max_len "$name")" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 ||
      status=$?
  fi
  rm -rf "$scratch"
  echo "$status" >"$log.status"
}

# Inputs run, coverage and the finding of one target, from its log.
summary() {
  local name=$1
  local log="$build/logs/$name.log"
  local status
  status=$(cat "$log.status")
  if [ $merge -eq 1 ]; then
    local added
    added=$(grep -o 'MERGE-OUTER: [0-9]* new files' "$log" | grep -o '[0-9]*' | head -1)
    echo "$name: merge ${added:-?} new inputs into fuzz/corpus/$name ($(ls "fuzz/corpus/$name" | wc -l) kept), status $status"
    return
  fi
  local runs cov artifact
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tr -d '#' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | grep -o '[0-9]*' | tail -1)
  artifact=$(grep -o 'Test unit written to .*' "$log" | sed 's/^Test unit written to //' | tail -1)
  if [ "$status" = 0 ] && [ -z "$artifact" ]; then
    echo "$name: ${runs:-0} inputs, cov ${cov:-0}, finding no"
  else
    echo "$name: ${runs:-0} inputs, cov ${cov:-0}, finding yes: ${artifact:-none written} (exit $status, log $log)"
  fi
}

running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== $name ($([ $merge -eq 1 ] && echo merge || echo "$seconds s"))"
  run_one "$name" &
  running=$((running + 1))
done
wait

found=0
for name in "${names[@]}"; do
  line=$(summary "$name")
  echo "$line"
  case "$line" in *"finding yes"* | *"status "[1-9]*) found=1 ;; esac
done
exit $found
