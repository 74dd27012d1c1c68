// Where both windows read their skin: the channel skin res/skinex.zip kept by the skin manager
// when it exists, else the skin linked into the executable (ZIPRES 129).
#pragma once

#include <string>

struct SkinSource {
  static constexpr int kResourceId = 129;

  int kind = 0;             // ui::UILIB_ZIP or ui::UILIB_ZIPRESOURCE
  std::wstring folder;      // up to and including the last separator; "" for the built-in skin
  std::wstring zip_name;    // after the last separator

  // From a skin package path ("" when there is none).
  static SkinSource FromPackagePath(const std::wstring& path);
  // From the core's skin package path.
  static SkinSource Current();
};
