#!/usr/bin/env bash
# The window while it works, measured from outside on the real launcher: an installed product is
# brought to a release of one large file, served by nginx at a limited rate so the download lasts
# several seconds, with the window drawing offscreen and as a GTK window on Xvfb, for each kind
# of release notes in NOTES. For each run:
#   first frame   how long after the start of Run, and after the window's creation, the window
#                 painted its first frame (the launcher's own log line)
#   ui cpu        CPU time of the UI thread (the main thread, /proc/PID/task/PID/stat) while the
#                 download runs, as a share of one core: the 50 ms progress ticks and their paints
#   proc cpu      the same for the whole process (/proc/PID/stat): the download worker too
#   peak rss      the launcher's VmHWM while the update page is shown
# There is no standard tool doing this work, so the figures stand alone (goals: first frame under
# 150 ms, ui cpu under 5 %, peak rss under 64 MiB). The launcher looks for its client's processes
# machine-wide, so where it can the script runs in a process namespace of its own.
#
#   bash bench/ui_bench.sh [BIN_DIR]       BIN_DIR defaults to build/bin
# Environment: ROUNDS (3), SIZE_MIB (24), RATE (4m, nginx's limit_rate per connection), NOTES
# (kinds of release notes, default "short cjk cjk-lines": one line; about a megabyte of Chinese
# text without a line break; the same in lines of 30 characters. The megabyte stays just under
# the 1 MiB bound of the version answer, JSON included).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
own_process_view "$@"

bench_init "${1:-}"
rounds="${ROUNDS:-3}"
size_mib="${SIZE_MIB:-24}"
rate="${RATE:-4m}"
notes_kinds="${NOTES:-short cjk cjk-lines}"
for tool in "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$bin_dir/vela-service" \
            "$bin_dir/vela-publish" "$bin_dir/vela-logcat" /usr/sbin/nginx /usr/bin/python3; do
  [[ -x "$tool" ]] || { echo "missing: $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  bench_cleanup
}
trap cleanup EXIT

# Version 1 installed and recorded; version 2 changes a small file and adds a large one.
mkdir -p "$work/pristine/config" "$work/product"
cp "$bin_dir/velalauncher.exe" "$bin_dir/velagc.exe" "$work/pristine/"
printf '[Install]\nflag=1\n' > "$work/pristine/config/config.ini"
printf '[General]\nLaunchMode=1\n' > "$work/pristine/client.ini"
echo "game data 1" > "$work/pristine/game.dat"
echo "game data 2" > "$work/product/game.dat"
head -c "$((size_mib << 20))" /dev/urandom > "$work/product/big.bin"
cp "$bin_dir/velagc.exe" "$work/product/"

nginx_port="$(free_port)"
files="http://127.0.0.1:$nginx_port/"
"$bin_dir/vela-publish" --product "$work/product" --out "$work/release" --release-version 1900 \
  --notes "benchmark release" --base-url "$files" --list-url "${files}update.xml" > /dev/null
# The notes go into the version answer after publishing: a megabyte is no command-line argument.
set_notes() {  # kind
  python3 - "$work/release/version.json" "$1" <<'PY'
import json, sys
path, kind = sys.argv[1], sys.argv[2]
sentence = "本次更新修复了若干已知问题，提升了下载速度与客户端的稳定性，并优化了界面显示。"
limit = (1 << 20) - 4096  # bytes of the notes as JSON: the answer stays under its 1 MiB bound
if kind == "short":
    notes = "benchmark release"
elif kind == "cjk-short":  # one sentence: what Chinese text costs whatever its length
    notes = sentence
else:
    unit = sentence + ("\n" if kind == "cjk-lines" else "")
    notes = unit * (limit // len(json.dumps(unit, ensure_ascii=False).encode()))
with open(path, encoding="utf-8") as f:
    answer = json.load(f)
answer["retData"]["content"] = notes
with open(path, "w", encoding="utf-8") as f:
    json.dump(answer, f, ensure_ascii=False)
PY
}
mkdir -p "$work/nginx"
nginx_conf "$work/nginx" "$nginx_port" "$work/release" "limit_rate $rate;" > "$work/nginx/nginx.conf"
/usr/sbin/nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
pids+=($!)

"$bin_dir/vela-service" --release "$work/release" --port 0 > "$work/ready" &
pids+=($!)
for _ in $(seq 100); do grep -q '^ready' "$work/ready" 2>/dev/null && break; sleep 0.05; done
port="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/ready")"
[[ -n "$port" ]] || { echo "vela-service did not come up" >&2; exit 1; }
{
  echo "[Service]"
  for i in 0 1 2 3 4; do echo "ApiBase$i=http://127.0.0.1:$port/"; done
  echo "TestApi1=http://127.0.0.1:$port/"
  echo "TestApi2=http://127.0.0.1:$port/"
} > "$work/pristine/settings.ini"

display=""
if command -v Xvfb > /dev/null; then
  Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp > "$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
  display=":$(head -n 1 "$work/display")"
fi

# One run: prints "first_ms ui_cpu_percent peak_kib download_s".
run_once() {  # backend round
  local inst="$work/run-$1-$2"
  rm -rf "$inst" "${work:?}/home" "$work/xdg"
  cp -r "$work/pristine" "$inst"
  mkdir -p "$work/home" "$work/xdg"
  chmod 700 "$work/xdg"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" VELAGC_STAY_SECONDS=1 NO_AT_BRIDGE=1 \
  VELA_UI="$1" DISPLAY="$display" python3 - "$inst/velalauncher.exe" <<'PY'
import os, subprocess, sys, time
tick = os.sysconf("SC_CLK_TCK")
proc = subprocess.Popen([sys.argv[1]])
pid = proc.pid
def ui_cpu():
    try:
        with open(f"/proc/{pid}/task/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except (OSError, IndexError):
        return None
def peak_kib():
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return None
def proc_cpu():
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except (OSError, IndexError):
        return None
samples = []
peak = 0
while proc.poll() is None:
    cpu, whole = ui_cpu(), proc_cpu()
    if cpu is not None and whole is not None:
        samples.append((time.monotonic(), cpu, whole))
    peak = max(peak, peak_kib() or 0)
    time.sleep(0.02)
# The download runs between the first and the last second of the window's life: leave out the
# start-up (check, list, first paint) and the end (install, client start, one second's wait).
start = next((s for s in samples if s[0] >= samples[0][0] + 1.0), samples[0])
end = next((s for s in reversed(samples) if s[0] <= samples[-1][0] - 1.5), samples[-1])
if end[0] - start[0] < 0.5:  # a run too short to leave the ends out: take it whole
    start, end = samples[0], samples[-1]
span = max(end[0] - start[0], 1e-9)
print(f"{(end[1] - start[1]) / span * 100:.2f} {(end[2] - start[2]) / span * 100:.2f} {peak} "
      f"{samples[-1][0] - samples[0][0]:.1f}")
PY
}

echo "notes      backend   round  first_frame_ms  after_create_ms  ui_cpu_%  proc_cpu_%  peak_rss_MiB  run_s" >&2
bench_ids+=(ui)
rm -f "$results/ui.tsv"
for notes in $notes_kinds; do
  set_notes "$notes"
  for round in $(seq "$rounds"); do
    for backend in offscreen gtk; do
      [[ "$backend" == gtk && -z "$display" ]] && continue
      read -r cpu whole peak wall < <(run_once "$backend" "$round")
      line="$("$bin_dir/vela-logcat" "$work/run-$backend-$round/pv_log/"* 2>/dev/null |
              grep -m 1 'first frame' || true)"
      first="$(sed -n 's/.*first frame \([-0-9]*\) ms after Run.*/\1/p' <<< "$line")"
      created="$(sed -n 's/.*ms after Run, \([-0-9]*\) ms after the window.*/\1/p' <<< "$line")"
      awk -v n="$notes" -v b="$backend" -v r="$round" -v f="${first:-?}" -v k="${created:-?}" \
        -v c="$cpu" -v h="$whole" -v p="$peak" -v w="$wall" \
        'BEGIN { printf "%-10s %-9s %5d  %14s  %15s  %8s  %10s  %12.1f  %5s\n", n, b, r, f, k, c, h, p / 1024, w }' >&2
      printf '%s %s %s %s %s %s %s %s %s\n' "$backend" "$round" "${first:-?}" "$cpu" "$peak" "$wall" \
        "$notes" "${created:-?}" "$whole" >> "$results/ui.tsv"
    done
  done
done
bench_report
