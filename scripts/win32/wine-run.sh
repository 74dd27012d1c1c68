#!/usr/bin/env bash
# Runs a Windows program of the build that VELA_WIN_ARCH names (wine-env.sh) under Wine, in that
# build's own prefix (made on first use by wine-prefix.sh). wine-test.sh, CMake's cross-compiling
# emulator, runs every Windows test through it. The program's exit code is the script's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
[ -f "$WINEPREFIX/.vela-prefix-ready" ] || "$here/wine-prefix.sh" >&2
# The users' Windows is Chinese: the ANSI code page is 936 (GBK), as it is on their machines.
# Wine takes its locale from here (install-toolchain.sh makes glibc's zh_CN.UTF-8).
exec env LC_ALL="$VELA_WINE_LOCALE" "$vela_wine" "$@"
