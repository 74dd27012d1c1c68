#!/usr/bin/env bash
# Ends every program of the project's Wine session (the prefix's wineserver and its processes).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
