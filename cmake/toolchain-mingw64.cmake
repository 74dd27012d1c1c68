# Cross build for 64-bit Windows (PE32+, x86-64) with mingw-w64, against the static libraries
# that scripts/win32/build-deps.sh installs into build-win64/deps.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELA_WIN32_TRIPLET x86_64-w64-mingw32)
set(VELA_WINE_ARCH_NAME x86_64)
get_filename_component(_vela_win32_default_deps "${CMAKE_CURRENT_LIST_DIR}/../build-win64/deps/prefix"
  ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
