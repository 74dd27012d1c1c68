/*
 * Splits a skin package path into folder and zip name, and lets an empty path select the skin
 * built into the executable.
 */
#include "tarn_launcher/wnd/skin_source.h"

#include "tarn_launcher/tarn_launcher.h"
#include "ui_toolkit/messages.h"

namespace {

// The last backslash, else the last slash.
size_t LastSeparator(const std::wstring& path) {
  const size_t backslash = path.rfind(L'\\');
  return backslash != std::wstring::npos ? backslash : path.rfind(L'/');
}

}  // namespace

SkinSource SkinSource::FromPackagePath(const std::wstring& path) {
  SkinSource source;
  source.kind = path.empty() ? ui::UILIB_ZIPRESOURCE : ui::UILIB_ZIP;
  const size_t separator = LastSeparator(path);
  if (separator != std::wstring::npos) {
    // The separator stays with the folder: "C:\a\s.zip" gives "C:\a\" and "s.zip".
    source.folder = path.substr(0, separator + 1);
    source.zip_name = path.substr(separator + 1);
  }
  return source;
}

SkinSource SkinSource::Current() {
  // Without a core the path counts as empty.
  return FromPackagePath(g_core ? g_core->GetSkinPackagePath() : std::wstring());
}
