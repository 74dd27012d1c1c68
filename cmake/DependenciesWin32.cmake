# The Windows build's dependencies: static libraries under the toolchain's root (VELA_WIN32_DEPS).
# The window toolkit draws with GDI+ there, so neither GTK nor cairo is looked for.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL CONFIG REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
if(VELA_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
find_package(Boost 1.74 REQUIRED COMPONENTS thread chrono filesystem date_time)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)

# OpenSSL's static libraries need the system's socket and crypto libraries (its package
# names only the first two).
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)
