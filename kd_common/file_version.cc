/*
 * Splits the version block's two 32-bit words into four 16-bit numbers: an upper word of
 * 0x00010002 starts the text with "1.2".
 */
#include "kd_common/file_version.h"

#include <cstdio>

#include "kd_common/os/version_block.h"

namespace kd_common {

std::string get_file_version(const std::string& path) {
  os::FixedFileVersion version;
  if (!os::read_fixed_file_version(path, &version)) return std::string();
  // The longest text takes 24 bytes: four five-digit numbers, three dots and the zero.
  char text[48];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", version.most_significant >> 16,
                version.most_significant & 0xFFFFu, version.least_significant >> 16,
                version.least_significant & 0xFFFFu);
  return text;
}

}  // namespace kd_common
