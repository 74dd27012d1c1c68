// One file of a release as the update list names it.
#pragma once

#include <cstdint>
#include <string>

namespace vela_publish {

struct ReleaseEntry {
  std::string name;  // relative path with "/" separators
  uint64_t size = 0;
  std::string md5;     // 32 lower-case hex digits
  std::string sha256;  // 64 lower-case hex digits
  std::string url;
  int type = 0;  // 1: external component
};

}  // namespace vela_publish
