#!/usr/bin/env bash
# Installs the Windows cross toolchain and Wine of the width that VELA_WIN_ARCH names (i686, the
# default, or x86_64) and what scripts/win32/build-deps.sh needs (Debian source packages
# included). Runs as root or through sudo; does nothing when all is there.
set -euo pipefail

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

packages=(mingw-w64-tools wine bison icoutils dpkg-dev xz-utils bzip2
  cmake make pkg-config perl patch util-linux python3 locales)
case "${VELA_WIN_ARCH:-i686}" in
  i686) packages+=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
    wine32:i386) ;;
  x86_64) packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64 wine64) ;;
  *) echo "install-toolchain: VELA_WIN_ARCH must be i686 or x86_64" >&2; exit 2 ;;
esac
# Another install holding the package manager's lock is waited for, not failed on.
apt_get=(apt-get -o DPkg::Lock::Timeout=900)

need_update=0

# wine32 is an i386 package.
if [ "${VELA_WIN_ARCH:-i686}" = i686 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
  need_update=1
fi

# build-deps.sh fetches Debian's own sources with apt-get source, which needs deb-src lists.
has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    && return 0
  grep -qsE '^[[:space:]]*Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}
if ! has_deb_src; then
  $sudo_cmd tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  need_update=1
fi
# Source lists configured but never fetched.
compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null || need_update=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" -eq 1 ]; then
  $sudo_cmd "${apt_get[@]}" update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_cmd env DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq "${missing[@]}"
fi

# Wine runs the programs in the users' locale, Chinese (PRC): its ANSI code page 936 comes from
# the locale's name, but it names files on Linux through the locale's charset, which glibc must
# have for Chinese names to reach the disk.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  $sudo_cmd localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8
fi
