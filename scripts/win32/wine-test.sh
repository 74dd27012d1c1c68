#!/usr/bin/env bash
# CMake's cross-compiling emulator: runs one Windows test program under Wine (wine-run.sh) and
# passes on its output and exit code. The output goes through a file: programs that Wine starts
# for its session on demand (explorer.exe for the desktop, rpcss, ...) inherit the standard
# streams of the program that needed them and outlive it, and ctest would wait for them to close
# its pipe.
#
# Wine's own process now and then dies by a signal as the program ends (about one run in 250
# here, after the program's last output and with no Windows exception raised): a run that ends
# with a status above 128 is made once more, and says so. So is a failed run that printed
# nothing at all: every test program prints before its first check, so the program never ran
# (seen once in some 1,300 runs under the 64-bit loader, 0.02 s after the start). Failed
# checks end with 1 and are not run again; a crash of the program itself shows again on the
# second run.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
output="$(mktemp "${TMPDIR:-/tmp}/vela-wine-test.XXXXXX")"
trap 'rm -f "$output"' EXIT
run() {
  "$here/wine-run.sh" "$@" </dev/null >"$output" 2>&1
}
run "$@"
status=$?
if [ "$status" -gt 128 ]; then
  echo "wine-test.sh: Wine ended by signal $((status - 128)); the program runs once more"
  run "$@"
  status=$?
elif [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  echo "wine-test.sh: Wine ended with status $status before the program printed anything;" \
    "the program runs once more"
  run "$@"
  status=$?
fi
cat "$output"
exit $status
