#!/usr/bin/env bash
# Makes the README's screenshots of the launcher's windows, from the built-in skin, at 96, 120
# and 192 DPI on a 2560x1440 primary screen: once drawn offscreen (the toolkit's own snapshots)
# and once as a real GTK window on Xvfb (captured from the X screen, with xsettingsd announcing
# the DPI). Pages: the update page with release notes and the bar at 37 percent, the launch page
# in the middle of its animation, and the failure dialog over the update page.
# Then the launcher itself on Xvfb under a window manager with a task bar (IceWM): its windows'
# icon and title as a desktop shows them (docs/screenshots/taskbar-linux.png).
#
#   bash scripts/screenshots.sh [BUILD_DIR]            (default: build; built when missing)
#   bash scripts/screenshots.sh [BUILD_DIR] taskbar    (the task bar only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="$root/docs/screenshots"
bash "$root/scripts/install-deps.sh"
if [ ! -x "$build/bin/vela-ui-shots" ] || [ ! -x "$build/bin/velalauncher.exe" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target vela-ui-shots tarn_launcher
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
  local id="" candidate
  # The main window's place on the screen; the dialog sits inside it. On Linux the dialog has
  # the main window's title: the main window is the one that stands over no other.
  for candidate in $(DISPLAY="$display" xdotool search --onlyvisible --name '^Vela$'); do
    DISPLAY="$display" xprop -id "$candidate" WM_TRANSIENT_FOR | grep -q 'window id' && continue
    id=$candidate
    break
  done
  eval "$(DISPLAY="$display" xdotool getwindowgeometry --shell "$id")"
  DISPLAY="$display" "$import" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$out/gtk-$1-$2.png"
  kill "$app" "$settings" "$xvfb" 2>/dev/null || true
  wait "$app" "$settings" "$xvfb" 2>/dev/null || true
}

# The launcher in an installation of its own whose service cannot be reached and whose client
# is missing: it opens its window on the failure dialog and waits there. IceWM's task bar shows
# each window's icon (_NET_WM_ICON) and title; the picture is the whole (small) screen.
taskbar() {
  local dir="$work/taskbar" display
  mkdir -p "$dir/inst" "$dir/home" "$dir/run"
  chmod 700 "$dir/run"
  cp "$build/bin/velalauncher.exe" "$dir/inst/"
  printf '[General]\nLaunchMode=1\n' >"$dir/inst/client.ini"
  printf '[Service]\nApiBase0=http://127.0.0.1:9/\nApiBase2=http://127.0.0.1:9/\nTestApi1=http://127.0.0.1:9/\n' \
    >"$dir/inst/settings.ini"
  Xvfb -displayfd 1 -screen 0 900x620x24 -nolisten tcp >"$dir/display" 2>/dev/null &
  local xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$dir/display")"
  # A UTF-8 locale and a font with Chinese characters: IceWM shows a title only as far as the
  # locale's charset and its one font can say it (prefoverride: over the theme's fonts too).
  mkdir -p "$dir/home/.icewm"
  printf '%s="WenQuanYi Micro Hei:size=11"\n' NormalTaskBarFontNameXft \
    ActiveTaskBarFontNameXft TitleFontNameXft >"$dir/home/.icewm/prefoverride"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$dir/home" DISPLAY="$display" icewm >/dev/null 2>&1 &
  local wm=$!
  sleep 1
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/home/.local/share" \
    XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state" \
    DISPLAY="$display" VELA_UI=gtk timeout 60 "$dir/inst/velalauncher.exe" &
  local app=$!
  # Both windows are up: the main window and the dialog over it, each of the launcher's class.
  for _ in $(seq 200); do
    [ "$(DISPLAY="$display" xdotool search --onlyvisible --class velalauncher 2>/dev/null |
      wc -l)" -ge 2 ] && break
    sleep 0.1
  done
  sleep 1
  DISPLAY="$display" "$import" -window root -define png:exclude-chunks=date,time \
    "$out/taskbar-linux.png"
  echo "task bar: $out/taskbar-linux.png"
  kill "$app" "$wm" "$xvfb" 2>/dev/null || true
  wait "$app" "$wm" "$xvfb" 2>/dev/null || true
}

if [ "${2:-}" = taskbar ]; then
  taskbar
  exit 0
fi

for dpi in 96 120 192; do
  for page in update launch failed; do
    offscreen "$page" "$dpi"
    gtk "$page" "$dpi"
    echo "$page at $dpi DPI: $out/offscreen-$page-$dpi.png $out/gtk-$page-$dpi.png"
  done
done
taskbar
