#!/usr/bin/env bash
# Makes the README's screenshots of the launcher's windows, from the built-in skin, at 96, 120
# and 192 DPI on a 2560x1440 primary screen: once drawn offscreen (the toolkit's own snapshots)
# and once as a real GTK window on Xvfb (captured from the X screen, with xsettingsd announcing
# the DPI). Pages: the update page with release notes and the bar at 37 percent, the launch page
# in the middle of its animation, and the failure dialog over the update page.
#
#   bash scripts/screenshots.sh [BUILD_DIR]     (default: build; built when missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
bash "$root/scripts/install-deps.sh"
if [ ! -x "$build/bin/vela-ui-shots" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vela-ui-shots
fi
shots="$build/bin/vela-ui-shots"
convert=/usr/bin/convert-im6.q16
import=/usr/bin/import-im6.q16
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$out"
export NO_AT_BRIDGE=1

# The newest snapshot of a window class in a folder.
newest() { ls "$1"/*-"$2".png 2>/dev/null | sort | tail -n 1; }

offscreen() {  # page dpi
  local dir="$work/off-$1-$2"
  mkdir -p "$dir"
  VELA_UI=offscreen VELA_UI_SCREEN=2560x1440 VELA_UI_DPI="$2" VELA_UI_SNAPSHOT_DIR="$dir" \
    timeout 30 "$shots" --page "$1"
  local main
  main="$(newest "$dir" TARN_UPDATE_WND)"
  if [ "$1" = failed ]; then
    # The dialog is centred over the main window: lay its snapshot over the main one.
    # No date chunks, so that an unchanged picture makes an unchanged file.
    "$convert" "$main" "$(newest "$dir" update_failed_wnd)" -gravity center -composite \
      -define png:exclude-chunks=date,time \
      "$out/offscreen-$1-$2.png"
  else
    cp "$main" "$out/offscreen-$1-$2.png"
  fi
}

gtk() {  # page dpi
  local dir="$work/gtk-$1-$2" display settings
  mkdir -p "$dir"
  Xvfb -displayfd 1 -screen 0 2560x1440x24 -nolisten tcp >"$dir/display" 2>/dev/null &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$dir/display")"
  printf 'Xft/DPI %d\n' $(( $2 * 1024 )) >"$dir/xsettingsd.conf"
  DISPLAY="$display" xsettingsd -c "$dir/xsettingsd.conf" 2>/dev/null &
  settings=$!
  sleep 0.5
  DISPLAY="$display" VELA_UI=gtk VELA_UI_SNAPSHOT_DIR="$dir" \
    timeout 30 "$shots" --page "$1" --hold-ms 4000 &
  local app=$! want=TARN_UPDATE_WND
  [ "$1" = failed ] && want=update_failed_wnd
  for _ in $(seq 100); do [ -n "$(newest "$dir" "$want")" ] && break; sleep 0.1; done
  sleep 0.5
  local id
  # The main window's place on the screen; the dialog sits inside it.
  id="$(DISPLAY="$display" xdotool search --onlyvisible --name '^Vela$' | head -n 1)"
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
  DISPLAY="$display" "$import" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$out/gtk-$1-$2.png"
  kill "$app" "$settings" "$xvfb" 2>/dev/null || true
  wait "$app" "$settings" "$xvfb" 2>/dev/null || true
}

for dpi in 96 120 192; do
  for page in update launch failed; do
    offscreen "$page" "$dpi"
    gtk "$page" "$dpi"
    echo "$page at $dpi DPI: $out/offscreen-$page-$dpi.png $out/gtk-$page-$dpi.png"
  done
done
