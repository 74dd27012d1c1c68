# Sourced: the environment every Wine run of the project shares.
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$repo_root/build-win32/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts, and no menu entries or file associations written into the
# user's own desktop folders when a program makes a shortcut.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=d}"
# The locale Wine runs the programs in (wine-run.sh): Chinese (PRC), ANSI code page 936.
export VELA_WINE_LOCALE="${VELA_WINE_LOCALE:-zh_CN.UTF-8}"
