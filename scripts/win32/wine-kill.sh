#!/usr/bin/env bash
# Ends every program of the project's Wine session (the prefix's wineserver and its processes).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
wineserver -k 2>/dev/null || true
# Bounded: a server this process cannot end (one outside its process namespace) is not waited
# for without end.
timeout 30 wineserver -w 2>/dev/null || true
