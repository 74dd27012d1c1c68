/*
 * Converts text between the ANSI code page and UTF-16, wraps a few file operations, and holds COM
 * and a process attribute list for an object's lifetime. The free functions keep no state between
 * calls and report failure in their result: an empty string, false or an error code. The two
 * classes record in flags how far their constructors got, so that their destructors undo only what
 * succeeded and callers can ask whether the result is usable.
 */
#include "kd_common/os/win32_support.h"

#include <objbase.h>

#include <climits>

namespace kd_common {
namespace os {
namespace win32 {
namespace {

constexpr int kRenameAttempts = 5;
constexpr DWORD kRenameRetryMs = 20;

}  // namespace

std::wstring acp_to_utf16(const std::string& text) {
  // The size is checked before the cast to int, which a longer text would overflow. With an
  // explicit count, no terminator is expected or added: "abc" gives exactly 3 units.
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  const int count = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), count, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), count, &wide[0], length) != length)
    return std::wstring();
  return wide;
}

std::string utf16_to_acp(const std::wstring& text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int count = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text.data(), count, &narrow[0], length, nullptr,
                          nullptr) != length)
    return std::string();
  return narrow;
}

bool is_missing_error(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD settable_attributes(DWORD attributes) {
  const DWORD settable = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                       FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  // FILE_ATTRIBUTE_NORMAL is valid only alone, so it replaces an empty set: a plain folder (0x10)
  // gives 0x80, a read-only one (0x11) gives 0x01.
  return settable != 0 ? settable : FILE_ATTRIBUTE_NORMAL;
}

bool write_all_to(HANDLE file, const void* bytes, size_t count) {
  constexpr size_t kChunk = size_t{1} << 20;
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    // Capping the chunk also keeps a 64-bit count within a DWORD. 2.5 MiB goes out as 1, 1 and 0.5
    // MiB if each write is complete; after a partial write the loop resumes at the first unwritten
    // byte.
    const DWORD want = static_cast<DWORD>(count < kChunk ? count : kChunk);
    DWORD written = 0;
    if (!WriteFile(file, p, want, &written, nullptr) || written == 0) return false;
    p += written;
    count -= written;
  }
  return true;
}

bool remove_reparse_point(const std::wstring& path, DWORD attributes) {
  // No SetFileAttributesW first: it may reach through the link to the file it names.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                               : DeleteFileW(path.c_str());
  // The error is read only when the removal failed, and before any other call could replace it.
  return removed || is_missing_error(GetLastError());
}

DWORD rename_over(const std::wstring& from, const std::wstring& to, DWORD extra_flags) {
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    if (attempt > 0) Sleep(kRenameRetryMs);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | extra_flags))
      return ERROR_SUCCESS;
    error = GetLastError();
    // Only these two errors can pass by waiting; any other ends the loop at once. Five refusals
    // cost four pauses, about 80 ms.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
  }
  return error;
}

ScopedCom::ScopedCom() {
  const HRESULT result =
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  initialized_ = SUCCEEDED(result);  // S_FALSE too: every success is paired with an uninit
  // RPC_E_CHANGED_MODE means that the thread already has COM in another mode: usable, but this
  // call added no reference to give back.
  usable_ = initialized_ || result == RPC_E_CHANGED_MODE;
}

ScopedCom::~ScopedCom() {
  // CoUninitialize acts on the calling thread, so the object must be destroyed on the thread that
  // made it.
  if (initialized_) CoUninitialize();
}

InheritedHandles::InheritedHandles(const std::vector<HANDLE>& handles) : handles_(handles) {
  SIZE_T size = 0;
  // With no buffer this call fails by design and only reports the size needed, so its result is
  // ignored.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0 || handles_.empty()) return;
  storage_.resize(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return;
  // Set before the update: if that fails, list() gives null but the destructor must still delete
  // the initialized list.
  initialized_ = true;
  ok_ = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                  handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                  nullptr) != 0;
}

InheritedHandles::~InheritedHandles() {
  if (initialized_)
    DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
}

LPPROC_THREAD_ATTRIBUTE_LIST InheritedHandles::list() {
  return ok_ ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()) : nullptr;
}

}  // namespace win32
}  // namespace os
}  // namespace kd_common
