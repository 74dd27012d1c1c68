// The icon group's PNG images as the hicolor theme's sizes of the launcher's icon.
#include "kd_common/os/app_icon.h"

#include <filesystem>
#include <string>

#include "kd_common/icon_file.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/resource.h"

namespace kd_common {
namespace os {
namespace {

// The theme every desktop falls back to, so the icon is found whatever theme the user picked.
constexpr const char kThemeFolder[] = "/icons/hicolor/";

std::string SizeFolder(const std::string& data_home, int side) {
  const std::string size = std::to_string(side);
  return data_home + kThemeFolder + size + "x" + size + "/apps";
}

// True when the file at path holds exactly `bytes` (read no further than one byte past them).
bool Holds(const std::string& path, const std::string& bytes) {
  std::string current;
  return read_file(path, bytes.size() + 1, &current) == ReadStatus::kOk && current == bytes;
}

}  // namespace

IconInstall install_app_icon() {
  IconInstall result;
  const ResourceBytes icon = find_icon_file(kAppIconGroupId);
  const std::string data_home = data_home_dir();
  if (icon.data == nullptr || data_home.empty()) return result;
  for (const IconImage& image : icon_png_images(icon.data, icon.size)) {
    const std::string folder = SizeFolder(data_home, image.side);
    const std::string path = folder + "/" + kAppIconName + ".png";
    if (Holds(path, image.png)) {
      ++result.unchanged;
      continue;
    }
    std::error_code error;
    std::filesystem::create_directories(filesystem_path(folder), error);
    if (replace_file(path, image.png.data(), image.png.size(), 0644))
      ++result.written;
    else
      ++result.failed;
  }
  return result;
}

}  // namespace os
}  // namespace kd_common
