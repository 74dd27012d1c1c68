#!/usr/bin/env bash
# What a channel skin costs the launcher in memory and in res/, measured from outside on the real
# launcher: an installed product is brought to a release whose transfers break off, so both
# windows show (the update page, then the failure dialog, answered with cancel), drawing
# offscreen. The channel's skin is one of:
#   builtin   no channel skin: the built-in one draws both windows
#   big       the built-in layouts with every picture 4096 x 4096 (SIDE)
#   bomb      the built-in layouts and a logo.ico that inflates to 1 GiB (BOMB_MIB) of zeros; its
#             road is the update page alone, which then completes
# For each run: the launcher's peak RSS (wait4's ru_maxrss, through /usr/bin/time) and the bytes
# in res/ afterwards. Two builds side by side, round by round (the first to go alternating), so a
# burst of load on this shared machine falls on both; there is no standard tool for this work.
# Goal: peak RSS under 256 MiB with any skin, res/ of a few MiB.
#
#   bash bench/skin_memory_bench.sh BEFORE_BIN_DIR [AFTER_BIN_DIR]   AFTER defaults to build/bin
# Environment: ROUNDS (3), SIDE (4096), BOMB_MIB (1024).
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
own_process_view "$@"

before="$(cd "${1:?usage: skin_memory_bench.sh BEFORE_BIN_DIR [AFTER_BIN_DIR]}" && pwd)"
after="$(cd "${2:-$bench_dir/../build/bin}" && pwd)"
rounds="${ROUNDS:-3}"
side="${SIDE:-4096}"
bomb_mib="${BOMB_MIB:-1024}"
for dir in "$before" "$after"; do
  need "$dir/velalauncher.exe" "$dir/velagc.exe" "$dir/vela-service" "$dir/vela-publish"
done
need /usr/bin/time /usr/bin/python3 /usr/bin/zip /usr/bin/convert-im6.q16

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The skins, made once for both builds.
layouts="$bench_dir/../tarn_launcher/wnd/skin/layout"
mkdir -p "$work/skins" "$work/big/layout" "$work/big/framework" "$work/bomb/layout"
cp "$layouts"/*.xml "$work/big/layout/"
cp "$layouts"/*.xml "$work/bomb/layout/"
convert-im6.q16 -size "${side}x${side}" xc:'#20c040' "PNG32:$work/big/framework/update_bg.png"
for name in $(grep -oh 'framework/[a-z_]*\.png' "$layouts"/*.xml | sort -u); do
  [[ -f "$work/big/$name" ]] || cp "$work/big/framework/update_bg.png" "$work/big/$name"
done
(cd "$work/big" && zip -q -r "$work/skins/big.zip" layout framework)
head -c "$((bomb_mib << 20))" /dev/zero > "$work/bomb/logo.ico"
(cd "$work/bomb" && zip -q -r "$work/skins/bomb.zip" layout logo.ico)
rm -rf "$work/big" "$work/bomb"

# Version 1 installed and recorded; version 2 changes one file (enough to show the update page).
mkdir -p "$work/pristine/config" "$work/product"
printf '[Install]\nflag=1\n' > "$work/pristine/config/config.ini"
printf '[General]\nLaunchMode=1\n' > "$work/pristine/client.ini"
echo "game data 1" > "$work/pristine/game.dat"
echo "game data 2" > "$work/product/game.dat"
head -c $((1 << 20)) /dev/urandom > "$work/product/level.dat"

# One installation, service and release per build: each build's own publisher and stand-in.
start_service() {  # side bin_dir skin
  local dir="$work/$1-$3"
  mkdir -p "$dir/product"
  cp -r "$work/product/." "$dir/product/"
  cp "$2/velagc.exe" "$dir/product/"
  # The old spelling of --release-version: an earlier build's publisher knows only that one.
  "$2/vela-publish" --product "$dir/product" --out "$dir/release" --version 1900 \
    --notes "benchmark release" > /dev/null 2>&1
  mkdir -p "$dir/release/skins"
  if [[ "$3" == builtin ]]; then
    echo '{"code":200,"success":true,"retData":{}}' > "$dir/release/channel.json"
  else
    cp "$work/skins/$3.zip" "$dir/release/skins/skinex.zip"
    local md5
    md5="$(md5sum "$dir/release/skins/skinex.zip" | cut -d' ' -f1)"
    printf '{"code":200,"success":true,"retData":{"updateBagPath":"@SERVICE@/skins/skinex.zip",'`
           `'"updateBagMd5":"%s","shortcutName":"A","trayName":"T"}}\n' "$md5" \
      > "$dir/release/channel.json"
  fi
  # Every transfer past 100000 bytes breaks off, so the failure dialog shows after the update
  # page; the bomb's package is larger than that, so its road is the update page alone.
  local drop=(--drop-after 100000 --drop-times 1000000)
  [[ "$3" == bomb ]] && drop=()
  "$2/vela-service" --release "$dir/release" --port 0 "${drop[@]}" > "$dir/ready" &
  pids+=($!)
}

declare -A ports
for skin in builtin big bomb; do
  for build in before after; do
    dir="$before"
    [[ "$build" == after ]] && dir="$after"
    start_service "$build" "$dir" "$skin"
    for _ in $(seq 100); do
      grep -q '^ready' "$work/$build-$skin/ready" 2>/dev/null && break
      sleep 0.05
    done
    ports[$build-$skin]="$(sed -n 's/^ready http=\([0-9]*\).*/\1/p' "$work/$build-$skin/ready")"
    [[ -n "${ports[$build-$skin]}" ]] || { echo "vela-service did not come up" >&2; exit 1; }
  done
done

# One run: prints "peak_kib res_kib exit".
run_once() {  # side bin_dir skin round
  local inst="$work/run-$1-$3-$4" port="${ports[$1-$3]}"
  rm -rf "$inst" "${work:?}/home" "$work/xdg"
  cp -r "$work/pristine" "$inst"
  cp "$2/velalauncher.exe" "$2/velagc.exe" "$inst/"
  {
    echo "[Service]"
    for i in 0 1 2 3 4; do echo "ApiBase$i=http://127.0.0.1:$port/"; done
    echo "TestApi1=http://127.0.0.1:$port/"
    echo "TestApi2=http://127.0.0.1:$port/"
  } > "$inst/settings.ini"
  mkdir -p "$work/home" "$work/xdg"
  chmod 700 "$work/xdg"
  sync
  local code=0
  # The dialog's answer is cancel: the launcher ends there.
  HOME="$work/home" XDG_RUNTIME_DIR="$work/xdg" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CONFIG_HOME="$work/home/.config" VELAGC_STAY_SECONDS=0 NO_AT_BRIDGE=1 \
  VELA_UI=offscreen VELA_UI_DIALOG_ANSWER=0 \
    /usr/bin/time -f '%M' -o "$inst.rss" "$inst/velalauncher.exe" || code=$?
  printf '%s %s %s\n' "$(tail -n 1 "$inst.rss")" "$(du -sk "$inst/res" | cut -f1)" "$code"
  [[ -n "${KEEP:-}" ]] || rm -rf "$inst"
}

echo "skin     build   round  peak_rss_MiB  res_MiB  exit" >&2
for round in $(seq "$rounds"); do
  for skin in builtin big bomb; do
    order=(before after)
    (( round % 2 == 0 )) && order=(after before)
    for build in "${order[@]}"; do
      dir="$before"
      [[ "$build" == after ]] && dir="$after"
      read -r peak res code < <(run_once "$build" "$dir" "$skin" "$round")
      awk -v s="$skin" -v b="$build" -v r="$round" -v p="$peak" -v d="$res" -v c="$code" \
        'BEGIN { printf "%-8s %-7s %5d  %12.1f  %7.1f  %4s\n", s, b, r, p / 1024, d / 1024, c }' >&2
    done
  done
done
