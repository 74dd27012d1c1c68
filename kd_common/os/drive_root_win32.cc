#include "kd_common/os/drive_root.h"

namespace kd_common {
namespace os {

// Only a path that starts with a drive letter, its colon and a separator names a drive's root.
// A UNC share, a drive-relative "C:x" or a relative path gives "": no step may work at a root it
// would have to guess.
std::string drive_root(const std::string& path) {
  if (path.size() < 3) return std::string();
  const char letter = path[0];
  const bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  if (!is_letter || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return std::string();
  return std::string(1, letter) + ":\\";
}

}  // namespace os
}  // namespace kd_common
