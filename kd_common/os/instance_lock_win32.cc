// Named locks as named mutexes in the session's namespace; the system drops a mutex when the
// last handle to it closes, at the latest when its holder ends.
#include "kd_common/os/instance_lock.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

// Longer object names are refused by the system (MAX_PATH units).
constexpr size_t kMaxNameLength = 200;

// A lock name may hold anything; "\" would name another namespace ("Global\...").
std::wstring MutexName(const std::string& name) {
  std::wstring wide = name.empty() ? std::wstring(L"_") : win32::acp_to_utf16(name);
  if (wide.empty()) wide = L"_";
  for (wchar_t& c : wide)
    if (c == L'\\') c = L'_';
  if (wide.size() > kMaxNameLength) wide.resize(kMaxNameLength);
  return wide;
}

bool LockFile(HANDLE file, bool wait) {
  OVERLAPPED at = {};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

}  // namespace

// Named mutexes live in the object manager, not in a folder.
std::string named_lock_dir() { return std::string(); }

NamedLockResult acquire_named_lock(const std::string& name) {
  // Not owned, default security, not inherited by started processes.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, MutexName(name).c_str());
  if (mutex == nullptr) return NamedLockResult::kFailed;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Only the creator holds it: a handle kept here would keep the mutex alive after the
    // creator ends and make the next start find it taken.
    CloseHandle(mutex);
    return NamedLockResult::kAlreadyExists;
  }
  return NamedLockResult::kCreated;  // the handle stays open for good
}

bool FileLock::Acquire(const std::string& path, bool wait) {
  Release();
  const std::wstring wide = win32::acp_to_utf16(path);
  if (wide.empty()) return false;
  win32::ScopedHandle file(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK || !LockFile(file.get(), wait))
    return false;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDWR | _O_BINARY);
  if (fd < 0) return false;
  file.Release();  // the descriptor owns it now
  fd_ = fd;
  return true;
}

void FileLock::Release() {
  // Closing the handle drops the lock.
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

}  // namespace os
}  // namespace kd_common
