#!/usr/bin/env bash
# Screenshots of the Windows build's windows under Wine, beside the Linux ones in
# docs/screenshots: the update page (release notes, bar at 37 percent), the launch page and the
# failure dialog over the update page, at 96 DPI. Once as the real layered window on Xvfb
# (captured from the X screen) and once drawn offscreen through GDI+ (the toolkit's snapshots).
#
#   bash scripts/win32/screenshots.sh      (builds the Windows build of VELA_WIN_ARCH, by default
#                                          build-win32, when its vela-ui-shots is missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$root/docs/screenshots"
source "$root/scripts/win32/wine-env.sh"
shots="$vela_win_build/bin/vela-ui-shots.exe"
[ -f "$shots" ] || bash "$root/scripts/win32/build.sh"
bash "$root/scripts/win32/wine-prefix.sh"
convert=/usr/bin/convert-im6.q16
import=/usr/bin/import-im6.q16
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; bash "$root/scripts/win32/wine-kill.sh"; rm -rf "$work"' EXIT
mkdir -p "$out"

newest() { ls "$1"/*-"$2".png 2>/dev/null | sort | tail -n 1; }
main_or_dialog() { [ "$1" = failed ] && echo update_failed_wnd || echo TARN_UPDATE_WND; }

offscreen() {  # page
  local dir="$work/off-$1"
  mkdir -p "$dir"
  VELA_UI=offscreen VELA_UI_SNAPSHOT_DIR="$dir" timeout 60 "$root/scripts/win32/wine-run.sh" \
    "$shots" --page "$1"
  local main
  main="$(newest "$dir" TARN_UPDATE_WND)"
  if [ "$1" = failed ]; then
    "$convert" "$main" "$(newest "$dir" update_failed_wnd)" -gravity center -composite \
      -define png:exclude-chunks=date,time "$out/wine-offscreen-$1-96.png"
  else
    cp "$main" "$out/wine-offscreen-$1-96.png"
  fi
}

window() {  # page
  local dir="$work/win-$1" display
  mkdir -p "$dir"
  for n in $(seq 80 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
  done
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  local xvfb=$!
  sleep 1
  DISPLAY="$display" VELA_UI_SNAPSHOT_DIR="$dir" \
    timeout 60 "$root/scripts/win32/wine-run.sh" "$shots" --page "$1" --hold-ms 6000 &
  local app=$!
  for _ in $(seq 300); do [ -n "$(newest "$dir" "$(main_or_dialog "$1")")" ] && break; sleep 0.1; done
  sleep 1
  local id
  id="$(DISPLAY="$display" xdotool search --name '^Vela$' | head -n 1)"
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
  DISPLAY="$display" "$import" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$out/wine-window-$1-96.png"
  wait "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}

for page in update launch failed; do
  offscreen "$page"
  window "$page"
  echo "$page: $out/wine-offscreen-$page-96.png $out/wine-window-$page-96.png"
done
