#include "digest.h"

#include <fstream>
#include <vector>

#include "kd_common/md5.h"

namespace vela_publish {

bool DigestFile(const std::string& path, uint64_t& size, std::string& md5) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  kd_common::XMD5 digest;
  digest.Reset();  // the constructor leaves the state empty
  std::vector<char> buffer(1 << 16);
  uint64_t total = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    digest.Update(buffer.data(), static_cast<size_t>(got));
    total += static_cast<uint64_t>(got);
  }
  if (in.bad()) return false;
  digest.Finish();
  static const char kHex[] = "0123456789abcdef";
  md5.clear();
  for (int i = 0; i < 16; ++i) {
    md5 += kHex[digest.Digest()[i] >> 4];
    md5 += kHex[digest.Digest()[i] & 0x0f];
  }
  size = total;
  return true;
}

}  // namespace vela_publish
