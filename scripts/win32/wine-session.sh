#!/usr/bin/env bash
# Starts the project's Wine session and keeps it up until wine-kill.sh ends it. Without this a
# session ends three seconds after its last program, and a program started just then loses its
# connection ("recvmsg: connection reset by peer") and never runs. A session already up is kept.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
[ -f "$WINEPREFIX/.vela-prefix-ready" ] || "$here/wine-prefix.sh" >&2
wineserver -p </dev/null >/dev/null 2>&1 || true
