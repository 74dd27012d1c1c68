#!/usr/bin/env bash
# Builds the static Windows libraries the Windows build links against, from Debian's own source
# packages (Debian's patches applied), with the posix mingw-w64 compilers of the width that
# VELA_WIN_ARCH names: i686 (PE32, the default) or x86_64 (PE32+).
#
#   scripts/win32/build-deps.sh [DEPS_DIR]     (default: <repo>/build-win32/deps or build-win64/deps)
#
# DEPS_DIR/src-cache  downloaded source packages (kept)
# DEPS_DIR/prefix     include/, lib/, lib/cmake/, lib/pkgconfig/ (the toolchain's VELA_WIN32_DEPS)
# DEPS_DIR/stamps     per package: version and recipe hash, and the files it installed
# DEPS_DIR/logs       per package build log
# A package whose stamp matches its recipe (and its dependencies' stamps) is not rebuilt.
# Needs the packages of scripts/win32/install-toolchain.sh. KEEP_WORK=1 keeps build trees;
# VELA_WIN_TESTS=0 leaves out what only the tests need.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
arch=${VELA_WIN_ARCH:-i686}
case "$arch" in
  i686) bits=32 openssl_target=mingw ;;
  x86_64) bits=64 openssl_target=mingw64 ;;
  *) echo "build-deps: VELA_WIN_ARCH must be i686 or x86_64, not '$arch'" >&2; exit 2 ;;
esac
deps_dir=${1:-$repo/build-win$bits/deps}
mkdir -p "$deps_dir"
deps_dir=$(cd "$deps_dir" && pwd)
src_cache=$deps_dir/src-cache
prefix=$deps_dir/prefix
work=$deps_dir/work
stamps=$deps_dir/stamps
logs=$deps_dir/logs
toolchain_file=$repo/cmake/toolchain-mingw$bits.cmake
toolchain_common=$repo/cmake/toolchain-mingw-common.cmake
jobs=2

host=$arch-w64-mingw32
tc_cc=$host-gcc-posix
tc_cxx=$host-g++-posix
tc_ar=$host-ar
tc_ranlib=$host-ranlib
tc_windres=$host-windres
opt_cflags="-O2"

# Source package, candidate versions (first available wins) and build order with dependencies.
declare -A srcpkg=([zlib]=zlib [openssl]=openssl [curl]=curl [tinyxml]=tinyxml
  [jsoncpp]=libjsoncpp [googletest]=googletest [boost]=boost1.74)
declare -A versions=(
  [zlib]="1:1.2.13.dfsg-1"
  [openssl]="3.0.17-1~deb12u2 3.0.20-1~deb12u2"
  [curl]="7.88.1-10+deb12u15"
  [tinyxml]="2.6.2-6+deb12u1"
  [jsoncpp]="1.9.5-4"
  [googletest]="1.12.1-0.2"
  [boost]="1.74.0+ds1-21"
)
declare -A depends=([curl]="zlib openssl")
declare -A uses_cmake=([curl]=1 [jsoncpp]=1 [googletest]=1)
order=(zlib openssl curl tinyxml jsoncpp googletest boost)
# A build without the tests (VELA_WIN_TESTS=0, scripts/win32/build.sh) needs no GoogleTest.
[ "${VELA_WIN_TESTS:-1}" = 0 ] && order=(zlib openssl curl tinyxml jsoncpp boost)

die() { echo "build-deps: $*" >&2; exit 1; }

for tool in "$tc_cc" "$tc_cxx" "$tc_ar" "$tc_ranlib" "$tc_windres" cmake make bison perl patch \
  pkg-config dpkg-source apt-get gcc g++ flock; do
  command -v "$tool" >/dev/null || die "$tool missing: run scripts/win32/install-toolchain.sh"
done

mkdir -p "$src_cache" "$prefix" "$work" "$stamps" "$logs"
# One build at a time per DEPS_DIR.
exec 9>"$deps_dir/.lock"
flock 9

# ---- sources -------------------------------------------------------------------------------

# True when the .dsc and every file it lists are present with the listed SHA-256.
dsc_complete() {
  local dsc=$1
  [ -s "$dsc" ] || return 1
  awk '/^Checksums-Sha256:/ {f = 1; next} /^[^ ]/ {f = 0} f && NF == 3 {print $1 "  " $3}' "$dsc" \
    | (cd "$(dirname "$dsc")" && sha256sum --check --quiet --strict) >/dev/null 2>&1
}

# Sets fetched_version and fetched_dsc for package $1, downloading into src-cache when needed.
fetch_source() {
  local name=$1 pkg=${srcpkg[$1]} v dsc
  for v in ${versions[$name]}; do
    dsc=$src_cache/${pkg}_${v#*:}.dsc
    if ! dsc_complete "$dsc"; then
      echo "build-deps: downloading source $pkg=$v"
      (cd "$src_cache" && apt-get source --download-only -qq "$pkg=$v") >>"$logs/$name.fetch.log" 2>&1 \
        || true
    fi
    if dsc_complete "$dsc"; then
      fetched_version=$v
      fetched_dsc=$dsc
      return 0
    fi
    echo "build-deps: $pkg=$v not downloadable (see $logs/$name.fetch.log)" >&2
  done
  die "no version of $pkg available (tried: ${versions[$name]}); deb-src lists missing?" \
    "run scripts/win32/install-toolchain.sh"
}

# ---- staging -------------------------------------------------------------------------------
# Each package installs into its own stage (DESTDIR); its files are then copied into the prefix
# and listed, so that a rebuild first removes what the previous build installed.

remove_installed() {
  local list=$stamps/$1.files
  if [ -f "$list" ]; then
    (cd "$prefix" && xargs -r -d '\n' rm -f -- <"$list")
    rm -f "$list"
  fi
}

commit_stage() {
  local name=$1 root=$stage$prefix
  [ -d "$root" ] || die "$name installed nothing into $root"
  remove_installed "$name"
  (cd "$root" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$stamps/$name.files"
  cp -a "$root/." "$prefix/"
}

# ---- recipes -------------------------------------------------------------------------------
# Each runs in a subshell with set -e inside $srcdir (the unpacked, patched source) and installs
# below $stage$prefix.

cmake_build() {
  cmake -S "$srcdir" -B "$srcdir/_build" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DVELA_WIN32_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$srcdir/_build" -j "$jobs"
  DESTDIR=$stage cmake --install "$srcdir/_build"
}

build_zlib() {
  CHOST=$host CC=$tc_cc AR=$tc_ar RANLIB=$tc_ranlib CFLAGS=$opt_cflags \
    ./configure --static --prefix="$prefix"
  make -j "$jobs" libz.a
  make install DESTDIR="$stage"
  rm -rf "$stage$prefix/share"

  # minizip as Debian ships it: libminizip with its headers under include/minizip.
  cd contrib/minizip
  local src objs=()
  for src in ioapi mztools unzip zip iowin32; do
    "$tc_cc" $opt_cflags -I../.. -c "$src.c" -o "$src.o"
    objs+=("$src.o")
  done
  "$tc_ar" rcs libminizip.a "${objs[@]}"
  install -d "$stage$prefix/include/minizip" "$stage$prefix/lib/pkgconfig"
  install -m 644 libminizip.a "$stage$prefix/lib/"
  install -m 644 crypt.h ioapi.h mztools.h unzip.h zip.h iowin32.h "$stage$prefix/include/minizip/"
  local version
  version=$(sed -n 's/^AC_INIT(\[minizip\], \[\([^]]*\)\].*/\1/p' configure.ac)
  # Static only, so zlib is a plain requirement: pkg-config --libs then yields -lminizip -lz.
  cat >"$stage$prefix/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: Minizip zip file manipulation library
Version: ${version:-1.2.13}
Requires: zlib
Libs: -L\${libdir} -lminizip
Cflags: -I\${includedir}
EOF
}

build_openssl() {
  # Debian's pic patch makes the x86 assembly reach functions through the GOT and PLT, which
  # COFF has not; the mingw targets need the upstream code.
  patch -R -p1 <debian/patches/pic.patch
  ./Configure "$openssl_target" no-shared no-module no-tests --prefix="$prefix" --libdir=lib \
    CC="$tc_cc" AR="$tc_ar" RANLIB="$tc_ranlib" RC="$tc_windres"
  # The compiled-in configuration and module paths are Windows paths only administrators can
  # write to (a path under the build prefix would resolve to a user-creatable one on C:).
  local dirs=(OPENSSLDIR=C:/Windows/System32/OpenSSL
    ENGINESDIR=C:/Windows/System32/OpenSSL/engines-3
    MODULESDIR=C:/Windows/System32/OpenSSL/ossl-modules)
  make -j "$jobs" "${dirs[@]}" build_libs
  make "${dirs[@]}" install_dev DESTDIR="$stage"
  # Static libcrypto needs the system libraries; pkg-config's --static lists them.
  grep -q bcrypt "$stage$prefix/lib/pkgconfig/libcrypto.pc" \
    || sed -i '/^Libs.private:/ s/$/ -lbcrypt/' "$stage$prefix/lib/pkgconfig/libcrypto.pc"
}

build_curl() {
  cmake_build -DOPENSSL_ROOT_DIR="$prefix" -DZLIB_ROOT="$prefix" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON \
    -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_NGHTTP3=OFF -DUSE_NGTCP2=OFF -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
}

build_tinyxml() {
  local src objs=()
  for src in tinyxml tinystr tinyxmlerror tinyxmlparser; do
    "$tc_cxx" $opt_cflags -DTIXML_USE_STL -c "$src.cpp" -o "$src.o"
    objs+=("$src.o")
  done
  "$tc_ar" rcs libtinyxml.a "${objs[@]}"
  install -d "$stage$prefix/include" "$stage$prefix/lib/pkgconfig"
  install -m 644 libtinyxml.a "$stage$prefix/lib/"
  install -m 644 tinyxml.h tinystr.h "$stage$prefix/include/"
  cat >"$stage$prefix/lib/pkgconfig/tinyxml.pc" <<EOF
prefix=$prefix
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: TinyXml
Description: simple, small, C++ XML parser
Version: 2.6.2
Libs: -L\${libdir} -ltinyxml
Cflags: -I\${includedir} -DTIXML_USE_STL
EOF
}

build_jsoncpp() {
  cmake_build -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF -DJSONCPP_WITH_TESTS=OFF \
    -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
}

build_googletest() {
  # gtest's headers pick Windows threading for their users; the library must agree.
  cmake_build -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON
}

build_boost() {
  # The tarball lacks the generated Jam grammar.
  (cd tools/build && bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)
  # b2 itself runs on the build machine.
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS ./bootstrap.sh --with-toolset=gcc
  cat >user-config.jam <<EOF
using gcc : mingw : $tc_cxx : <archiver>$tc_ar <ranlib>$tc_ranlib <rc>$tc_windres ;
EOF
  ./b2 -q -j "$jobs" -d1 --user-config=user-config.jam --prefix="$stage$prefix" \
    --layout=system --with-thread --with-filesystem --with-date_time --with-chrono --with-system \
    toolset=gcc-mingw target-os=windows address-model=$bits architecture=x86 threadapi=win32 \
    link=static runtime-link=static threading=multi variant=release \
    install
}

# ---- driver --------------------------------------------------------------------------------

recipe_hash() {
  local name=$1 dep
  {
    echo "versions: ${versions[$name]}"
    echo "compiler: $("$tc_cc" --version | head -n 1) / $("$tc_cxx" --version | head -n 1)"
    echo "flags: $opt_cflags host: $host"
    declare -f "build_$name" remove_installed commit_stage
    if [ -n "${uses_cmake[$name]:-}" ]; then
      declare -f cmake_build
      cat "$toolchain_file" "$toolchain_common"
    fi
    for dep in ${depends[$name]:-}; do
      cat "$stamps/$dep.stamp"
    done
  } | sha256sum | cut -c1-16
}

build_package() {
  local name=$1 hash stamp=$stamps/$1.stamp start rc
  hash=$(recipe_hash "$name")
  if [ -f "$stamp" ] && grep -qx "recipe=$hash" "$stamp"; then
    echo "build-deps: $name up to date ($(sed -n 's/^version=//p' "$stamp"))"
    return 0
  fi
  start=$(date +%s)
  rm -f "$stamp"
  fetch_source "$name"
  echo "build-deps: building $name $fetched_version (log: $logs/$name.log)"
  rm -rf "${work:?}/$name"
  mkdir -p "$work/$name"
  srcdir=$work/$name/src
  stage=$work/$name/stage
  dpkg-source -x "$fetched_dsc" "$srcdir" >"$logs/$name.log" 2>&1 \
    || { tail -n 20 "$logs/$name.log" >&2; die "unpacking $fetched_dsc failed"; }
  set +e
  (set -e; cd "$srcdir"; "build_$name") >>"$logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$logs/$name.log" >&2
    die "$name failed (exit $rc); full log: $logs/$name.log; tree kept in $work/$name"
  fi
  commit_stage "$name"
  printf 'version=%s\nrecipe=%s\n' "$fetched_version" "$hash" >"$stamp"
  [ "${KEEP_WORK:-0}" = 1 ] || rm -rf "${work:?}/$name"
  echo "build-deps: $name built in $(($(date +%s) - start)) s"
}

total_start=$(date +%s)
for name in "${order[@]}"; do
  build_package "$name"
done
echo "build-deps: all up to date in $(($(date +%s) - total_start)) s; prefix: $prefix"
