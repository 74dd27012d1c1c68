#!/usr/bin/env bash
# Main job on its default: builds, starts the service stand-in on loopback, publishes releases
# signed with the demo's key (build/demo/release-key.pem, made on the first run and kept), lays
# out a demo installation in build/demo that holds nothing but the launcher and its settings
# (which trust that key), and runs the launcher through three roads, one after the other:
#   1. first installation: the release's product.zip, through the hand-over to __update__.exe;
#   2. a later release that changes single files and the launcher itself;
#   3. a start with nothing to do.
# Each road shows what the launcher logs (vela-logcat following the log folder) and the download
# as they happen, waits for the client stand-in to record its start, and says how long the road
# took. The window is a real one when a display is there, else it draws offscreen and its
# snapshots land in build/demo/shots.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what the demo needs is installed; scripts/test.sh installs the rest.
bash scripts/build.sh --for run >/dev/null
# The launcher looks for its client among all processes of the machine: where it can, the demo
# runs in a process namespace of its own, so that clients of other installations on this machine
# neither hold it up nor get taken for its own.
if [ -z "${VELA_DEMO_OWN_PIDS:-}" ] && unshare --pid --fork --mount-proc true 2> /dev/null; then
  VELA_DEMO_OWN_PIDS=1 exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi
bin=$PWD/build/bin
demo=$PWD/build/demo
# Everything of the last run goes but the release key, which a publisher keeps for good.
key=$demo/release-key.pem
mkdir -p "$demo"
find "$demo" -mindepth 1 -maxdepth 1 ! -name release-key.pem -exec rm -rf {} +
mkdir -p "$demo/product" "$demo/install" "$demo/home" "$demo/run" "$demo/shots" "$demo/release"
chmod 700 "$demo/run"
if [ ! -f "$key" ]; then
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$key")
fi

export HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" XDG_DATA_HOME="$demo/home/data"
export XDG_CONFIG_HOME="$demo/home/config" VELAGC_STAY_SECONDS=2
export VELA_UI_SNAPSHOT_DIR="$demo/shots" NO_AT_BRIDGE=1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export VELA_UI=offscreen; fi

# The product of release 1: the client, a launcher, some game data.
cp "$bin/velagc.exe" "$bin/velalauncher.exe" "$demo/product/"
mkdir -p "$demo/product/data"
echo "level 1" > "$demo/product/data/level.dat"
head -c $((2 << 20)) /dev/urandom > "$demo/product/data/textures.pak"

# The service starts first: a signed list names its files by the address they are served at,
# since the service's own address put in when it serves the list would change the bytes signed.
"$bin/vela-service" --release "$demo/release" > "$demo/service.out" 2> "$demo/service.err" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$demo/service.out" && break; sleep 0.1; done
port=$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$demo/service.out")
[ -n "$port" ] || { echo "service stand-in did not start" >&2; cat "$demo/service.err" >&2; exit 1; }
base=http://127.0.0.1:$port/

# Signed with the demo's key; the publisher prints the line that makes an installation trust it.
release_keys=$("$bin/vela-publish" --product "$demo/product" --out "$demo/release" \
  --base-url "$base" --release-version 1900 --notes "第一版" --sign-key "$key" 2>> "$demo/publish.log") ||
  { cat "$demo/publish.log" >&2; exit 1; }
case $release_keys in
  ReleaseKeys=*) ;;
  *) echo "vela-publish printed no ReleaseKeys line" >&2; exit 1 ;;
esac

cp "$bin/velalauncher.exe" "$demo/install/"
{
  echo "[Service]"
  for name in ApiBase0 ApiBase1 ApiBase2 ApiBase3 ApiBase4 TestApi1 TestApi2; do
    echo "$name=$base"
  done
  echo "$release_keys"
} > "$demo/install/settings.ini"
printf '[channel]\nfrom=demo_channel\n' > "$demo/install/channelconfig.cfg"
# Test mode: the log is written in clear.
printf '[General]\nLaunchMode=1\n' > "$demo/install/client.ini"

starts() { [ -f "$demo/install/velagc_starts.log" ] && wc -l < "$demo/install/velagc_starts.log" || echo 0; }

# The launchers' log as it is written (every process of a road writes its own day file, all in
# pv_log), one record a line: the time, the writer, the source file and the message, cut to 150
# characters; a message's further lines (an answer's JSON) are indented below it. vela-logcat
# escapes what would act on the terminal (argument 0 deciphered as a resume argument is binary).
mkdir -p "$demo/install/pv_log"
shown_log=$demo/log.shown
: > "$shown_log"
"$bin/vela-logcat" --follow "$demo/install/pv_log" 2> "$demo/logcat.err" > >(
  LC_ALL=C.UTF-8 sed -u -E \
    -e 's/^\[([^]]*)\]\[[^]]*\]\[[0-9/]* ([0-9:.]*)\]\[[^]]*\]\[([^]]*)\]\[[^]]*\]\[[0-9]*\] ?/   \2 \1 \3: /' \
    -e '/^   [0-9]/!s/^/      /' -e 's/^(.{150}).+/\1…/' | tee -a "$shown_log") &
logcat=$!
trap 'kill $service $logcat 2>/dev/null || true' EXIT
# Waits until the log follower has printed what the road wrote: its output unchanged for three
# of its looks (0.3 s), 5 s at most.
settle_log() {
  local size last="" still=0
  for _ in $(seq 50); do
    size=$(stat -c %s "$shown_log")
    if [ "$size" = "$last" ]; then
      still=$((still + 1))
      [ $still -ge 3 ] && return 0
    else
      still=0
    fi
    last=$size
    sleep 0.1
  done
}

# The bytes this road has downloaded so far (the download folder's growth), when they changed.
last_progress=""
update_bytes() { du -sb "$demo/install/update" 2>/dev/null | cut -f1 || true; }
follow_progress() {
  local have
  have=$(update_bytes)
  [ -n "$have" ] || return 0
  local line="   progress: $(((have - ${road_start_bytes:-0}) / 1024)) KiB downloaded"
  [ "$line" = "$last_progress" ] || echo "$line"
  last_progress=$line
}

# road NAME: runs the launcher, shows its log and the download as they happen, and waits (30 s
# at most) for the client's next recorded start.
road() {
  local before began ended pid rc=""
  # A client still running from the road before would be taken for this road's.
  for _ in $(seq 100); do pgrep -x velagc.exe > /dev/null || break; sleep 0.1; done
  before=$(starts)
  began=$(date +%s.%N)
  road_start_bytes=$(update_bytes)
  last_progress="   progress: 0 KiB downloaded"
  echo "== $1"
  "$demo/install/velalauncher.exe" &
  pid=$!
  for _ in $(seq 150); do
    follow_progress
    if [ -z "$rc" ] && ! kill -0 "$pid" 2> /dev/null; then
      wait "$pid" && rc=0 || rc=$?
      echo "   launcher exit code: $rc"
    fi
    [ -n "$rc" ] && [ "$(starts)" -gt "$before" ] && break
    sleep 0.2
  done
  ended=$(date +%s.%N)
  settle_log
  if [ "$(starts)" -gt "$before" ]; then
    echo "   the client started: $(tail -n 1 "$demo/install/velagc_starts.log" | cut -c1-120)"
  else
    echo "   the client did not start" >&2
  fi
  awk -v a="$began" -v b="$ended" -v n="$1" \
    'BEGIN { printf "   took %.1f s\n", b - a }' | tee -a "$demo/summary"
  sed -i "\$s/^/$1: /" "$demo/summary"
}

road "first installation (product.zip, hand-over)"
# Release 2 changes a file, adds one, and replaces the launcher (the hand-over again).
echo "level 2" > "$demo/product/data/level.dat"
echo "new map" > "$demo/product/data/map.dat"
printf '\n# release 2\n' >> "$demo/product/velalauncher.exe"
# The next folder goes on from the serial the served one keeps.
rm -rf "$demo/release.next" && mkdir "$demo/release.next"
cp "$demo/release/release.serial" "$demo/release.next/"
"$bin/vela-publish" --product "$demo/product" --out "$demo/release.next" --base-url "$base" \
  --release-version 1901 --notes "第二版：新地图" --sign-key "$key" >/dev/null 2>> "$demo/publish.log" ||
  { cat "$demo/publish.log" >&2; exit 1; }
cp -r "$demo/release.next/." "$demo/release/"
road "update of single files and of the launcher itself"
road "start with nothing to do"

# Asked to end, the follower counts what it read of each day file.
kill "$logcat" && wait "$logcat" || true
echo "== log read back"
sed 's|^.*/pv_log/|   |' "$demo/logcat.err"
echo "== installed"
(cd "$demo/install" && find . -type f ! -path './pv_log/*' | sort)
echo "== snapshots of the window: $(ls "$demo/shots" | wc -l) in $demo/shots"
echo "== summary"
cat "$demo/summary"
