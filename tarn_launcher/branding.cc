// CoreWrapper: the channel branding step at the beginning of the run.
#include <algorithm>
#include <cwctype>

#include "kd_common/file_helper.h"
#include "kd_common/skin_manager.h"
#include "launcher_core/zip_extractor.h"
#include "tarn_launcher/tarn_launcher.h"

namespace {

constexpr const wchar_t kDefaultName[] = L"Vela游戏中心";

bool same_char(wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }

bool equals_no_case(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_char);
}

LogoExtraction unzip_matching(const std::wstring& archive, const std::wstring& text,
                              const std::wstring& destination, uint64_t entry_limit) {
  ZipExtractor extractor;
  extractor.SetEntryLimit(entry_limit);
  if (extractor.UnzipMatching(archive, text, destination)) return LogoExtraction::kDone;
  return extractor.entry_too_large() ? LogoExtraction::kTooLarge : LogoExtraction::kUnreadable;
}

}  // namespace

void CoreWrapper::UpdateBranding() {
  // The updater copy leaves branding to the launcher it will start afterwards.
  // Both sides are built alike, so the system's own separator ("\\" on Windows) cannot tell
  // them apart.
  const std::wstring running = InstallDir() + L"/" + kd_common::get_own_file_name();
  if (equals_no_case(running, updater_path_)) return;
  SkinManager skin(unzip_matching, InstallDir());
  skin.InitChannel(BuildBrandingRequest(), kDefaultName);
  skin.LoadSkin();
  skin.UpdateShortcut();
  skin.UpdateTrayName();
}
