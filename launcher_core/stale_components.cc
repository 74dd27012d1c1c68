// The clean-up of external components that an old layout left at the root of the drive.
#include <string>
#include <vector>

#include "kd_common/file_helper.h"
#include "kd_common/other/other.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"

namespace {

using launcher_core::IsLink;

constexpr int32_t kExternalComponent = 1;

// The name's parts without empty and "." ones; the list admits no ".." part.
std::vector<std::wstring> Parts(const std::wstring& name) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find(L'/', start);
    if (slash == std::wstring::npos) slash = name.size();
    std::wstring part = name.substr(start, slash - start);
    if (!part.empty() && part != L".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// The last part of the external-component folder ("tarn_cef" of ".../tarn_cef/"), or "" when
// it has none that names a folder.
std::wstring OwnName(const std::wstring& folder) {
  const std::vector<std::wstring> parts = Parts(folder);
  if (parts.empty() || parts.back() == L"..") return std::wstring();
  return parts.back();
}

// Removes what one listed component left below the old folder: the folder that holds it when
// that lies deeper than the old folder itself, else the file alone. Nothing is removed through
// a symbolic link, so the step never reaches outside the old folder.
void RemoveStaleComponent(const std::wstring& old_folder, const std::wstring& name) {
  const std::vector<std::wstring> parts = Parts(name);
  if (parts.empty()) return;
  std::wstring path = old_folder;
  std::wstring holder = old_folder;
  for (const std::wstring& part : parts) {
    holder = path;
    path += L"/" + part;
    if (IsLink(path)) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "stale external component behind a link left alone: %s",
             launcher_core::Utf8(path).c_str());
      return;
    }
  }
  if (!launcher_core::PathExists(path)) return;
  if (holder.size() > old_folder.size() && launcher_core::IsDirectory(holder))
    kd_common::remove_directory(holder);
  else
    launcher_core::RemoveFile(path);
}

}  // namespace

void LauncherCoreWrapper::RemoveStaleExternalComponents() {
  if (product_type_ == "2") return;
  std::wstring root = stale_component_root_;
  if (root.empty()) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "stale external components: skipped, no drive root");
    return;
  }
  if (root.back() != L'/') root += L'/';
  if (install_dir_ + L"/" == root || install_dir_ == root) return;  // installed at the root
  // Old releases kept the components in a folder of the same name at the root. Only that folder
  // is ever looked into: a list name is a place below it, never a path of its own.
  const std::wstring own_name = OwnName(third_party_path_);
  if (own_name.empty()) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "stale external components: skipped, no component folder");
    return;
  }
  const std::wstring old_folder = root + own_name;
  if (IsLink(old_folder) || !launcher_core::IsDirectory(old_folder)) return;
  for (const UpdateItem& item : update_items_)
    if (item.type == kExternalComponent) RemoveStaleComponent(old_folder, item.name());
}
