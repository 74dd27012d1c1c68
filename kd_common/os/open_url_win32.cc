// The shell's "open" verb for web addresses.
#include "kd_common/os/open_url.h"

#include <windows.h>
#include <shellapi.h>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

constexpr size_t kMaxUrlLength = 8192;

// The address as UTF-16: UTF-8 when it is valid UTF-8, else text of the ANSI code page.
std::wstring WideUrl(const std::string& url) {
  const int count = static_cast<int>(url.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), count, nullptr, 0);
  if (length <= 0) return win32::acp_to_utf16(url);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), count, &wide[0], length);
  return wide;
}

// Only a web address goes to the shell: it would run a program or open a file just as well.
bool IsWebAddress(const std::wstring& url) {
  for (const wchar_t c : url)
    if (c < 0x20 || c == 0x7F) return false;
  return _wcsnicmp(url.c_str(), L"http://", 7) == 0 || _wcsnicmp(url.c_str(), L"https://", 8) == 0;
}

}  // namespace

bool open_url(const std::string& url) {
  if (url.empty() || url.size() > kMaxUrlLength) return false;
  const std::wstring wide = WideUrl(url);
  if (!IsWebAddress(wide)) return false;
  // Browsers register through shell extensions, which want COM on the calling thread.
  win32::ScopedCom com;
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof(execute);
  // No error box of the shell's own: a failure is the caller's "no browser opened".
  execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = wide.c_str();
  execute.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&execute) != 0;
}

}  // namespace os
}  // namespace kd_common
