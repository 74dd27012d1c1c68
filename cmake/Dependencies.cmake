# Every dependency is a Debian package found through CMake's own modules or pkg-config; for the
# Windows build, the same packages built as static libraries from Debian's sources
# (scripts/win32/build-deps.sh) and found in the toolchain's root.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWin32.cmake)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread chrono filesystem date_time)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The tests and the benchmarks are built when their libraries are installed: the demo's set-up
# (scripts/install-deps.sh --for run) leaves them out. A later configure finds them once there.
if(VELA_TESTS)
  find_package(GTest CONFIG)
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest not found: the tests are left out (scripts/install-deps.sh)")
    set(VELA_TESTS OFF)
  endif()
endif()
if(VELA_BENCH)
  find_package(benchmark)
  if(NOT benchmark_FOUND)
    message(STATUS "Google Benchmark not found: the benchmarks are left out (scripts/install-deps.sh)")
    set(VELA_BENCH OFF)
  endif()
endif()
# The window toolkit: GTK 3 for the native window, cairo and pango (through GTK's own
# dependencies) for drawing.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo)
