#!/usr/bin/env bash
# Makes the project's Wine prefix once: a Windows of the build's width (wine-env.sh) with the CJK
# face the windows ask for ("微软雅黑" resolves to WenQuanYi Micro Hei). Later calls return at once.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
ready="$WINEPREFIX/.vela-prefix-ready"
[ -f "$ready" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
# One maker at a time: tests started together may all find the prefix missing.
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$ready" ] && exit 0
env LC_ALL="$VELA_WINE_LOCALE" "$vela_wine" wineboot.exe -i >/dev/null 2>&1 || true
if [ -f "$here/wine-fonts.reg" ]; then
  env LC_ALL="$VELA_WINE_LOCALE" "$vela_wine" regedit.exe /S \
    "$("$vela_wine" winepath.exe -w "$here/wine-fonts.reg")" >/dev/null 2>&1
fi
# Without a window manager (Xvfb) Wine waits two seconds on every hide unless it manages the
# windows itself.
env LC_ALL="$VELA_WINE_LOCALE" "$vela_wine" reg.exe add 'HKCU\Software\Wine\X11 Driver' \
  /v Managed /d N /f >/dev/null 2>&1
wineserver -w
touch "$ready"
