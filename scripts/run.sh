#!/usr/bin/env bash
# Main job on its default: builds, lays out a demo installation in build/demo, serves a release
# with nothing to update from the local service stand-in, runs the launcher, and shows what the
# client was given and what the launcher logged.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh >/dev/null
bin=$PWD/build/bin
demo=$PWD/build/demo
rm -rf "$demo" && mkdir -p "$demo/product" "$demo/install/config" "$demo/home" "$demo/run"
chmod 700 "$demo/run"

# A release whose version answer names no update list: the launcher starts the client at once.
cp "$bin/velagc.exe" "$demo/product/"
"$bin/vela-publish" --product "$demo/product" --out "$demo/release" --no-list >/dev/null

"$bin/vela-service" --release "$demo/release" > "$demo/service.out" 2> "$demo/service.err" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^ready' "$demo/service.out" && break; sleep 0.1; done
port=$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$demo/service.out")
[ -n "$port" ] || { echo "service stand-in did not start" >&2; cat "$demo/service.err" >&2; exit 1; }

cp "$bin/velalauncher.exe" "$bin/velagc.exe" "$demo/install/"
printf '[Service]\nApiBase0=http://127.0.0.1:%s/\n' "$port" > "$demo/install/settings.ini"
printf '[channel]\nfrom=demo_channel\n' > "$demo/install/channelconfig.cfg"

echo "== launcher: $demo/install/velalauncher.exe"
HOME="$demo/home" XDG_RUNTIME_DIR="$demo/run" XDG_DATA_HOME="$demo/home/data" \
  XDG_CONFIG_HOME="$demo/home/config" VELAGC_STAY_SECONDS=2 \
  "$demo/install/velalauncher.exe" && rc=0 || rc=$?
echo "launcher exit code: $rc"
sleep 0.5
echo "== what the client recorded (velagc_starts.log)"
cat "$demo/install/velagc_starts.log" 2>/dev/null || echo "(the client was not started)"
echo "== the launcher's log, read back in clear"
"$bin/vela-logcat" "$demo/install"/pv_log/*.txt || true
