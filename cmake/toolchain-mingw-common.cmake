# What both Windows toolchains share (toolchain-mingw32.cmake, toolchain-mingw64.cmake): the
# posix-thread mingw-w64 compilers of VELA_WIN32_TRIPLET, the static libraries under
# VELA_WIN32_DEPS (default _vela_win32_default_deps), and Wine of the same width to run what is
# built for the target.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VELA_WIN32_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELA_WIN32_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VELA_WIN32_TRIPLET}-windres)

set(VELA_WIN32_DEPS "${_vela_win32_default_deps}" CACHE PATH
  "Prefix of the static Windows libraries (scripts/win32/build-deps.sh)")
# try_compile projects re-read this file without the cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELA_WIN32_DEPS)

# Libraries, headers and packages come only from the prefix and the compiler's own sysroot;
# programs (pkg-config, code generators) are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${VELA_WIN32_DEPS}" /usr/${VELA_WIN32_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files, whose paths are already absolute.
set(ENV{PKG_CONFIG_LIBDIR} "${VELA_WIN32_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Only static archives are installed; prefer them should an import library appear.
set(OPENSSL_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)

# The gcc runtime, libstdc++ and winpthread go into each executable, so it needs no mingw DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs and generators built for the target run under Wine, in the prefix and with the
# loader of the target's width (scripts/win32/wine-env.sh).
get_filename_component(_vela_wine_test "${CMAKE_CURRENT_LIST_DIR}/../scripts/win32/wine-test.sh"
  ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR env VELA_WIN_ARCH=${VELA_WINE_ARCH_NAME} ${_vela_wine_test})
