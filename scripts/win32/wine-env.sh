# Sourced: the environment every Wine run of the project shares. VELA_WIN_ARCH chooses the
# Windows build and the Wine of its width:
#   i686 (default)  build-win32/, PE32, a 32-bit prefix, Wine's 32-bit loader
#   x86_64          build-win64/, PE32+, a 64-bit prefix, Wine's 64-bit loader
# Every call of Wine goes through "$vela_wine" rather than Debian's "wine" wrapper, which takes
# the 32-bit loader whenever it is installed, even where the kernel cannot run it.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VELA_WIN_ARCH="${VELA_WIN_ARCH:-i686}"
case "$VELA_WIN_ARCH" in
  i686)
    vela_win_build="$repo_root/build-win32"
    vela_wine=/usr/lib/wine/wine
    export WINEARCH=win32
    ;;
  x86_64)
    vela_win_build="$repo_root/build-win64"
    vela_wine=/usr/lib/wine/wine64
    export WINEARCH=win64
    # Wine starts the programs' children with this loader.
    export WINELOADER="$vela_wine"
    ;;
  *)
    echo "wine-env.sh: VELA_WIN_ARCH must be i686 or x86_64, not '$VELA_WIN_ARCH'" >&2
    return 2 2>/dev/null || exit 2
    ;;
esac
export WINEPREFIX="${WINEPREFIX:-$vela_win_build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts, and no menu entries or file associations written into the
# user's own desktop folders when a program makes a shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=d}"
# The locale Wine runs the programs in (wine-run.sh): Chinese (PRC), ANSI code page 936.
export VELA_WINE_LOCALE="${VELA_WINE_LOCALE:-zh_CN.UTF-8}"
