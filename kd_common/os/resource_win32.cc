// Resources of the executable's resource section (FindResourceExW and friends).
#include "kd_common/os/resource.h"

#include <windows.h>

#include <string>

namespace kd_common {
namespace os {
namespace {

// The executable's resources are in Simplified Chinese; one in another language still serves.
constexpr WORD kResourceLanguage = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr size_t kMaxTypeLength = 64;

}  // namespace

ResourceBytes find_resource(const char* type, int id) {
  if (type == nullptr || *type == '\0' || id <= 0 || id > 0xFFFF) return ResourceBytes{};
  // Type names are ASCII; a longer or other name is none the executable carries.
  std::wstring wide_type;
  for (const char* c = type; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) >= 0x80 || wide_type.size() >= kMaxTypeLength)
      return ResourceBytes{};
    wide_type.push_back(static_cast<wchar_t>(*c));
  }
  const LPCWSTR name = MAKEINTRESOURCEW(id);
  HRSRC found = FindResourceExW(nullptr, wide_type.c_str(), name, kResourceLanguage);
  if (found == nullptr) found = FindResourceW(nullptr, name, wide_type.c_str());
  if (found == nullptr) return ResourceBytes{};
  const DWORD size = SizeofResource(nullptr, found);
  HGLOBAL loaded = LoadResource(nullptr, found);
  // A loaded resource is part of the mapped image: it lives as long as the process.
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return ResourceBytes{};
  return ResourceBytes{static_cast<const unsigned char*>(data), size};
}

ResourceBytes find_icon_file(int id) {
  (void)id;
  return ResourceBytes{};
}

}  // namespace os
}  // namespace kd_common
