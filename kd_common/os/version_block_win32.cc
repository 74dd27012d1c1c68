// The fixed block of a file's version resource (GetFileVersionInfoW, VerQueryValueW).
#include "kd_common/os/version_block.h"

#include <windows.h>

#include <vector>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

constexpr DWORD kSignature = 0xFEEF04BDu;
// A version resource is a few kilobytes; anything near this is no real one.
constexpr DWORD kMaxVersionInfoBytes = DWORD{1} << 20;

}  // namespace

bool read_fixed_file_version(const std::string& path, FixedFileVersion* version) {
  const std::wstring wide = win32::acp_to_utf16(path);
  if (wide.empty()) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0 || size > kMaxVersionInfoBytes) return false;
  std::vector<unsigned char> info(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, info.data())) return false;
  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &block, &length) || block == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (fixed->dwSignature != kSignature) return false;
  version->most_significant = fixed->dwFileVersionMS;
  version->least_significant = fixed->dwFileVersionLS;
  return true;
}

}  // namespace os
}  // namespace kd_common
