#!/usr/bin/env bash
# The launcher's roads of the Linux build's tests, run against the Windows executables under
# Wine: no update, failed check, client missing, the run gate, a stray client, auto-login,
# branding, an update with the window, failure and retry, the hand-over, odd version answers,
# installation folders, signed releases.
# Each test ends the Wine session it used (it holds the machine-wide test lock). Expects build/
# and the Windows build that VELA_WIN_ARCH names (build-win32 by default, wine-env.sh).
set -uo pipefail
cd "$(dirname "$0")/../.."
source scripts/win32/wine-env.sh
export VELA_WIN32_BIN_DIR="$vela_win_build/bin"
roads=(launcher_no_update_test launcher_run_gate_test launcher_command_line_test
  launcher_branding_test launcher_roads_branding_test launcher_roads_failed_check_test
  launcher_window_road_test launcher_roads_failure_test launcher_handover_test
  launcher_roads_handover_test launcher_roads_version_answer_test launcher_startup_files_test
  launcher_install_path_test launcher_roads_download_test launcher_roads_signed_release_test)
status=0
for road in "${roads[@]}"; do
  echo "== $road (Windows build under Wine)"
  "build/tests/$road" "$@" || status=1
done
exit $status
