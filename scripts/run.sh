#!/usr/bin/env bash
# Main job on its default: builds, starts the service stand-in on loopback, lays out a demo
# installation in build/demo that holds nothing but the launcher and its settings, and runs the
# launcher through three roads, one after the other:
#   1. first installation: the release's product.zip, through the hand-over to __update__.exe;
#   2. a later release that changes single files and the launcher itself;
#   3. a start with nothing to do.
# Each road waits for the client stand-in to record its start, then prints what the launcher
# logged (read back with vela-logcat) and how long the road took. The window is a real one when a
# display is there, else it draws offscreen and its snapshots land in build/demo/shots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
bin=$PWD/build/bin
demo=$PWD/build/demo
rm -rf "$demo" && mkdir -p "$demo/product" "$demo/install" "$demo/home" "$demo/run" "$demo/shots"
chmod 700 "$demo/run"

export HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" XDG_DATA_HOME="$demo/home/data"
export XDG_CONFIG_HOME="$demo/home/config" VELAGC_STAY_SECONDS=2
export VELA_UI_SNAPSHOT_DIR="$demo/shots" NO_AT_BRIDGE=1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export VELA_UI=offscreen; fi

# The product of release 1: the client, a launcher, some game data.
cp "$bin/velagc.exe" "$bin/velalauncher.exe" "$demo/product/"
mkdir -p "$demo/product/data"
echo "level 1" > "$demo/product/data/level.dat"
head -c $((2 << 20)) /dev/urandom > "$demo/product/data/textures.pak"
"$bin/vela-publish" --product "$demo/product" --out "$demo/release" --version 1900 \
  --notes "第一版" >/dev/null

"$bin/vela-service" --release "$demo/release" > "$demo/service.out" 2> "$demo/service.err" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$demo/service.out" && break; sleep 0.1; done
port=$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$demo/service.out")
[ -n "$port" ] || { echo "service stand-in did not start" >&2; cat "$demo/service.err" >&2; exit 1; }

cp "$bin/velalauncher.exe" "$demo/install/"
{
  echo "[Service]"
  for key in ApiBase0 ApiBase1 ApiBase2 ApiBase3 ApiBase4 TestApi1 TestApi2; do
    echo "$key=http://127.0.0.1:$port/"
  done
} > "$demo/install/settings.ini"
printf '[channel]\nfrom=demo_channel\n' > "$demo/install/channelconfig.cfg"
# Test mode: the log is written in clear.
printf '[General]\nLaunchMode=1\n' > "$demo/install/client.ini"

starts() { [ -f "$demo/install/velagc_starts.log" ] && wc -l < "$demo/install/velagc_starts.log" || echo 0; }

# road NAME: runs the launcher and waits (30 s at most) for the client's next recorded start.
road() {
  local before began rc
  # A client still running from the road before would be taken for this road's.
  for _ in $(seq 100); do pgrep -x velagc.exe > /dev/null || break; sleep 0.1; done
  before=$(starts)
  began=$(date +%s.%N)
  echo "== $1"
  "$demo/install/velalauncher.exe" && rc=0 || rc=$?
  echo "   launcher exit code: $rc"
  for _ in $(seq 300); do [ "$(starts)" -gt "$before" ] && break; sleep 0.1; done
  if [ "$(starts)" -gt "$before" ]; then
    echo "   the client started: $(tail -n 1 "$demo/install/velagc_starts.log" | cut -c1-120)"
  else
    echo "   the client did not start" >&2
  fi
  awk -v a="$began" -v b="$(date +%s.%N)" -v n="$1" \
    'BEGIN { printf "   took %.1f s\n", b - a }' | tee -a "$demo/summary"
  sed -i "\$s/^/$1: /" "$demo/summary"
}

road "first installation (product.zip, hand-over)"
# Release 2 changes a file, adds one, and replaces the launcher (the hand-over again).
echo "level 2" > "$demo/product/data/level.dat"
echo "new map" > "$demo/product/data/map.dat"
printf '\n# release 2\n' >> "$demo/product/velalauncher.exe"
rm -rf "$demo/release.next"
"$bin/vela-publish" --product "$demo/product" --out "$demo/release.next" --version 1901 \
  --notes "第二版：新地图" >/dev/null
cp -r "$demo/release.next/." "$demo/release/"
road "update of single files and of the launcher itself"
road "start with nothing to do"

echo "== the launcher's log, read back (one line each, cut at 160 characters)"
"$bin/vela-logcat" "$demo/install"/pv_log/*.txt 2>/dev/null | grep -v '^??' | cut -c1-160 || true
echo "== installed"
(cd "$demo/install" && find . -type f ! -path './pv_log/*' | sort)
echo "== snapshots of the window: $(ls "$demo/shots" | wc -l) in $demo/shots"
echo "== summary"
cat "$demo/summary"
