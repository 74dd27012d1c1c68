// Folder chains with CreateDirectoryW; links are reparse points (symbolic links, junctions).
// Narrow paths are in the ANSI code page.
#include "kd_common/os/folder_chain.h"

#include <windows.h>

#include <vector>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

// A link removed can be planted again before the folder is made; a few rounds settle an honest
// race.
constexpr int kAttempts = 4;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// True when path is a folder afterwards. follow: a link to a folder counts as one; otherwise a
// link at path is removed and a folder made there.
bool MakeFolder(const std::wstring& path, bool follow) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if (!link || follow) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!win32::remove_reparse_point(path, attributes)) return false;
    }
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return false;
}

std::vector<std::wstring> Parts(const std::wstring& relative) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsSeparator(relative[i])) {
      part += relative[i];
      continue;
    }
    if (!part.empty() && part != L".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

}  // namespace

bool make_folders_below(const std::string& root, const std::string& relative) {
  const std::wstring wide_root = win32::acp_to_utf16(root);
  if (wide_root.empty()) return false;
  const std::vector<std::wstring> parts = Parts(win32::acp_to_utf16(relative));
  for (const std::wstring& part : parts)
    if (part == L"..") return false;
  // The root's own parents are the user's business: made when missing, followed as they are.
  for (size_t i = 1; i < wide_root.size(); ++i)
    if (IsSeparator(wide_root[i]) && wide_root[i - 1] != L':')
      CreateDirectoryW(wide_root.substr(0, i).c_str(), nullptr);
  if (!MakeFolder(wide_root, true)) return false;
  std::wstring path = wide_root;
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  for (size_t depth = 0; depth < parts.size(); ++depth) {
    path += L"\\" + parts[depth];
    if (!MakeFolder(path, depth == 0)) return false;
  }
  return true;
}

}  // namespace os
}  // namespace kd_common
