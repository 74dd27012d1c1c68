# Cross build for 32-bit Windows (PE32, i386) with mingw-w64, against the static libraries that
# scripts/win32/build-deps.sh installs into build-win32/deps.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELA_WIN32_TRIPLET i686-w64-mingw32)
set(VELA_WINE_ARCH_NAME i686)
get_filename_component(_vela_win32_default_deps "${CMAKE_CURRENT_LIST_DIR}/../build-win32/deps/prefix"
  ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
