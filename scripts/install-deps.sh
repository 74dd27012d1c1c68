#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need (skips when present).
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libcurl4-openssl-dev libssl-dev
  libjsoncpp-dev libtinyxml-dev libboost-thread-dev libboost-filesystem-dev
  libboost-date-time-dev libboost-chrono-dev libminizip-dev zlib1g-dev libgtest-dev libgmock-dev
  libbenchmark-dev libcpp-httplib-dev nginx-light openssl curl zip unzip aria2
  libgtk-3-dev libcairo2-dev libpango1.0-dev xvfb xauth xdotool xsettingsd imagemagick
  fonts-wqy-microhei fonts-dejavu-core x11-utils icewm
  clang libfuzzer-14-dev libclang-rt-14-dev python3 strace util-linux procps)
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
