#!/usr/bin/env bash
# Installs the Debian packages a task needs (those already there are skipped):
#   --for run    building the product and its stand-ins and running the demo (scripts/run.sh);
#   --for test   that and what the tests, the benchmarks and the fuzz targets need (the default).
set -euo pipefail
purpose=test
case "${1:-}" in
  --for) purpose=${2:-} ;;
  --for=*) purpose=${1#--for=} ;;
  "") ;;
  *) echo "usage: install-deps.sh [--for run|test]" >&2; exit 2 ;;
esac
# The build (compilers, CMake, the libraries the product and the stand-ins link), openssl for
# the demo's release key, and the fonts the window draws its Chinese and Latin texts with.
run_packages=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev
  libjsoncpp-dev libtinyxml-dev libboost-thread-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-chrono-dev libminizip-dev zlib1g-dev libcpp-httplib-dev
  libgtk-3-dev libcairo2-dev libpango1.0-dev openssl fonts-wqy-microhei fonts-dejavu-core
  procps util-linux)
# GoogleTest and Google Benchmark (without them CMake leaves the tests and the benchmarks out),
# nginx and the other programs the tests and benchmarks run, an X server for the window tests
# and a window manager with a task bar for the screenshots, the desktop tools the desktop
# entries are checked with, and clang with libFuzzer for the fuzz targets.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev nginx-light curl zip unzip aria2
  xvfb xauth xdotool xsettingsd imagemagick x11-utils icewm desktop-file-utils xdg-utils
  libglib2.0-bin clang libfuzzer-14-dev libclang-rt-14-dev python3 strace)
case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "install-deps.sh: --for takes run or test, not '$purpose'" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Another install holding the package manager's lock is waited for, not failed on.
  apt_get=(apt-get -o DPkg::Lock::Timeout=900)
  $sudo_cmd "${apt_get[@]}" update -qq
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq "${missing[@]}"
fi
