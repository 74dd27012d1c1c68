// Cases whose subject the Linux build alone has (iconv, XDG folders, POSIX modes and signals,
// /bin/sh children) skip themselves in the Windows build, saying why.
#pragma once

#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#define VELA_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define VELA_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace vela_test {

// What the build appends to the name of a program it makes.
#ifdef _WIN32
constexpr char kExecutableSuffix[] = ".exe";
#else
constexpr char kExecutableSuffix[] = "";
#endif

// How a file written in text mode ends a line that the program wrote as "\n".
#ifdef _WIN32
constexpr char kTextLineEnd[] = "\r\n";
#else
constexpr char kTextLineEnd[] = "\n";
#endif

// Whether a test can make symbolic links (the Windows build's run time cannot; Windows keeps
// them for administrators).
#ifdef _WIN32
constexpr bool kCanMakeSymlinks = false;
#else
constexpr bool kCanMakeSymlinks = true;
#endif

// A path as the system spells it back (GetModuleFileName, process image paths): Windows uses
// backslashes.
inline std::string NativeSeparators(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

}  // namespace vela_test
