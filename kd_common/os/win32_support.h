// What the Win32 forms of the OS layer share: narrow text at the system's boundary and owners of
// handles and COM. Included only by kd_common/os/*_win32.cc.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kd_common {
namespace os {
namespace win32 {

// Narrow paths and names are in the ANSI code page (CP_ACP); the system's W calls take UTF-16.
// Both give "" for "" and on failure; a character the code page lacks becomes its default
// character.
std::wstring acp_to_utf16(const std::string& text);
std::string utf16_to_acp(const std::wstring& text);

// True for ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: nothing at the path, or a folder on the
// way is missing.
bool is_missing_error(DWORD error);

// The attributes SetFileAttributesW takes back (read-only, hidden, system, archive, not indexed);
// FILE_ATTRIBUTE_NORMAL when none of them is set.
DWORD settable_attributes(DWORD attributes);

// Renames `from` over `to` (MOVEFILE_REPLACE_EXISTING | extra_flags). Another process (a virus
// scanner, an indexer) may hold `to` for a moment without sharing its deletion, so a refusal is
// tried again a few times before it counts. ERROR_SUCCESS or the system's error code.
DWORD rename_over(const std::wstring& from, const std::wstring& to, DWORD extra_flags);

// Removes a symbolic link or junction at path (given its attributes as GetFileAttributesW reads
// them, without following), never what it names: a link to a folder goes with
// RemoveDirectoryW, which takes only the link away. True when nothing is there afterwards.
bool remove_reparse_point(const std::wstring& path, DWORD attributes);

// Writes all of bytes to the file in chunks of at most 1 MiB; false when a write fails or
// writes nothing.
bool write_all_to(HANDLE file, const void* bytes, size_t count);

// Owns one kernel handle; null and INVALID_HANDLE_VALUE both mean none.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  // Gives up ownership without closing.
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// COM on the calling thread for the object's life (a single-threaded apartment, as the shell's
// objects want). A thread already in another apartment keeps it and may still use COM.
class ScopedCom {
 public:
  ScopedCom();
  ~ScopedCom();
  ScopedCom(const ScopedCom&) = delete;
  ScopedCom& operator=(const ScopedCom&) = delete;

  bool usable() const { return usable_; }

 private:
  bool usable_ = false;
  bool initialized_ = false;  // CoUninitialize is owed
};

// An attribute list for CreateProcessW (EXTENDED_STARTUPINFO_PRESENT) that names the only
// handles a child inherits, whatever else of the process is inheritable at that moment.
class InheritedHandles {
 public:
  explicit InheritedHandles(const std::vector<HANDLE>& handles);
  ~InheritedHandles();
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when the system could not make the list.
  LPPROC_THREAD_ATTRIBUTE_LIST list();

 private:
  std::vector<HANDLE> handles_;  // the list points into it
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  bool ok_ = false;
};

}  // namespace win32
}  // namespace os
}  // namespace kd_common
