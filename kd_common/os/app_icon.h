// The launcher's icon in the user's icon theme, where desktop entries and the window find it by
// name rather than by path.
#pragma once

namespace kd_common {
namespace os {

// The icon's name in the theme (Icon= of every entry the launcher writes).
inline constexpr const char kAppIconName[] = "velalauncher";

struct IconInstall {
  int written = 0;    // sizes written because they were missing or different
  int unchanged = 0;  // sizes already there with the same bytes
  int failed = 0;     // sizes whose folder or file could not be written
};

// Installs each PNG image of the icon group linked into the executable (icon_file.h) as
// $XDG_DATA_HOME/icons/hicolor/<N>x<N>/apps/velalauncher.png (XDG_DATA_HOME defaulting to
// ~/.local/share), only when that file is missing or holds other bytes, by one rename, so a
// desktop reading the theme meanwhile sees the old file or the new one. An executable without
// the icon installs nothing. On Windows nothing is done: the executable carries its icon.
IconInstall install_app_icon();

}  // namespace os
}  // namespace kd_common
