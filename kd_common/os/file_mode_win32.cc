// Installed files on handles of CreateFileW: attributes stand for modes (only read-only has a
// counterpart), MoveFileExW for the replacement, CreateHardLinkW for a second name.
#include "kd_common/os/file_mode.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

using win32::acp_to_utf16;
using win32::ScopedHandle;
using win32::settable_attributes;
using win32::utf16_to_acp;

constexpr wchar_t kTempSuffix[] = L".vela-new";
// Keeps "." + stem + suffix below the 255 units of a file name.
constexpr size_t kTempStemLimit = 200;
constexpr DWORD kCopyBufferSize = 256 * 1024;
constexpr unsigned kExecutableMode = 0755;
constexpr unsigned kPlainMode = 0644;
constexpr unsigned kReadOnlyMode = 0444;
constexpr unsigned kWritableMode = 0666;
constexpr unsigned kExecuteBits = 0111;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes that belong to one file, whatever name it is reached by.
constexpr DWORD kFileWideAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

std::wstring TempPathFor(const std::wstring& target) {
  const size_t separator = target.find_last_of(L"\\/");
  const size_t name_start = separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring stem = target.substr(name_start, kTempStemLimit);
  if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();
  return target.substr(0, name_start) + L"." + stem + kTempSuffix;
}

// Attributes of the path itself (a link is not followed); INVALID_FILE_ATTRIBUTES when nothing
// is there.
DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

bool IsRegular(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// An executable image by the name's end, as the C run time's stat answers.
bool HasExecutableExtension(const std::wstring& path) {
  const size_t dot = path.find_last_of(L'.');
  if (dot == std::wstring::npos || path.find_first_of(L"\\/", dot) != std::wstring::npos)
    return false;
  const std::wstring extension = path.substr(dot);
  for (const wchar_t* executable : {L".exe", L".com", L".bat", L".cmd"})
    if (_wcsicmp(extension.c_str(), executable) == 0) return true;
  return false;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Removes a file even when it is read-only.
void RemoveFile(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first, second;
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// A Windows image ("MZ"): the program or a library some process may have mapped.
bool IsImage(HANDLE file) {
  char head[2] = {0, 0};
  DWORD got = 0;
  LARGE_INTEGER start = {};
  const bool read = ReadFile(file, head, sizeof(head), &got, nullptr) && got == sizeof(head);
  SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  return read && head[0] == 'M' && head[1] == 'Z';
}

}  // namespace

int regular_file_mode(const std::string& path) {
  const std::wstring wide = acp_to_utf16(path);
  const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : AttributesOf(wide);
  if (!IsRegular(attributes)) return -1;
  unsigned mode = (attributes & FILE_ATTRIBUTE_READONLY) ? kReadOnlyMode : kWritableMode;
  if (HasExecutableExtension(wide)) mode |= kExecuteBits;
  return static_cast<int>(mode);
}

unsigned mode_for_new_file(const void* head, size_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(head);
  const bool image = count >= 2 && bytes[0] == 'M' && bytes[1] == 'Z';
  return image ? kExecutableMode : kPlainMode;
}

InstalledFile::InstalledFile(std::string target) : target_(std::move(target)) {}

InstalledFile::~InstalledFile() { Discard(); }

bool InstalledFile::Open() {
  Discard();
  error_ = 0;
  head_size_ = 0;
  const std::wstring target = acp_to_utf16(target_);
  if (target.empty()) {
    error_ = ERROR_INVALID_NAME;
    return false;
  }
  const std::wstring temp = TempPathFor(target);
  // A leftover of a crashed run is overwritten; a folder or a link under the temp name is not.
  const DWORD leftover = AttributesOf(temp);
  if (leftover != INVALID_FILE_ATTRIBUTES) {
    if (!IsRegular(leftover)) {
      error_ = ERROR_FILE_EXISTS;
      return false;
    }
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  ScopedHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error_ = ERROR_FILE_EXISTS;
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    error_ = ERROR_TOO_MANY_OPEN_FILES;
    file.Close();
    RemoveFile(temp);
    return false;
  }
  file.Release();  // the descriptor owns it now
  fd_ = fd;
  temp_path_ = utf16_to_acp(temp);
  return true;
}

bool InstalledFile::Write(const void* bytes, size_t count) {
  if (fd_ < 0 || error_ != 0) return false;
  const unsigned char* data = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count && head_size_ < sizeof(head_); ++i) head_[head_size_++] = data[i];
  if (!win32::write_all_to(HandleOf(fd_), data, count)) {
    const DWORD failure = GetLastError();
    error_ = static_cast<int>(failure != ERROR_SUCCESS ? failure : ERROR_WRITE_FAULT);
  }
  return error_ == 0;
}

bool InstalledFile::Commit(int mode) {
  if (fd_ < 0 || error_ != 0) {
    if (error_ == 0) error_ = ERROR_INVALID_HANDLE;
    Discard();
    return false;
  }
  const std::wstring target = acp_to_utf16(target_);
  const std::wstring temp = acp_to_utf16(temp_path_);
  const DWORD found = AttributesOf(target);
  const bool replaces = IsRegular(found);
  // Hidden and system stay with the name; read-only is the one mode bit with a counterpart:
  // the target's own when no mode is given, else the owner's write bit of the mode.
  const DWORD kept = replaces ? settable_attributes(found) & ~FILE_ATTRIBUTE_READONLY : 0;
  const bool read_only = mode < 0 ? replaces && (found & FILE_ATTRIBUTE_READONLY)
                                  : (static_cast<unsigned>(mode) & 0200) == 0;
  const DWORD attributes = settable_attributes(kept | (read_only ? FILE_ATTRIBUTE_READONLY : 0));
  if (_close(fd_) != 0) error_ = ERROR_WRITE_FAULT;
  fd_ = -1;
  if (error_ == 0 && !SetFileAttributesW(temp.c_str(), attributes))
    error_ = static_cast<int>(GetLastError());
  // A read-only target gives up the flag for the rename, and gets it back if the rename fails.
  const bool unlock = replaces && (found & FILE_ATTRIBUTE_READONLY);
  if (error_ == 0 && unlock)
    SetFileAttributesW(target.c_str(), settable_attributes(found & ~FILE_ATTRIBUTE_READONLY));
  if (error_ == 0) {
    const DWORD renamed = win32::rename_over(temp, target, 0);
    if (renamed != ERROR_SUCCESS) {
      error_ = static_cast<int>(renamed);
      if (unlock) SetFileAttributesW(target.c_str(), settable_attributes(found));
    }
  }
  if (error_ != 0) {
    Discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

void InstalledFile::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) RemoveFile(acp_to_utf16(temp_path_));
  temp_path_.clear();
}

bool install_file_copy(const std::string& source, const std::string& target, int* error) {
  if (error) *error = 0;
  const std::wstring wide_source = acp_to_utf16(source);
  ScopedHandle in(wide_source.empty()
                      ? INVALID_HANDLE_VALUE
                      : CreateFileW(wide_source.c_str(), GENERIC_READ, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) {
    if (error) *error = wide_source.empty() ? ERROR_INVALID_NAME : static_cast<int>(GetLastError());
    return false;
  }
  InstalledFile out(target);
  bool ok = out.Open();
  // Not value-initialised: a small file should not pay for zeroing the whole buffer.
  std::unique_ptr<unsigned char[]> buffer(ok ? new unsigned char[kCopyBufferSize] : nullptr);
  int read_error = 0;
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.get(), kCopyBufferSize, &got, nullptr)) {
      read_error = static_cast<int>(GetLastError());
      break;
    }
    if (got == 0) break;
    ok = out.Write(buffer.get(), got);
  }
  in.Close();
  if (ok && read_error != 0) {
    out.Discard();
    if (error) *error = read_error;
    return false;
  }
  if (ok) ok = out.Commit();
  if (!ok && error) *error = out.error();
  return ok;
}

bool install_file_link(const std::string& source, const std::string& target, int* error) {
  if (error) *error = 0;
  const std::wstring wide_source = acp_to_utf16(source);
  const std::wstring wide_target = acp_to_utf16(target);
  if (wide_source.empty() || wide_target.empty() || !IsRegular(AttributesOf(wide_source)))
    return install_file_copy(source, target, error);
  // Attributes belong to the file, not the name: a target whose read-only, hidden or system
  // flag must survive gets a copy of its own rather than lend the flag to the source's name.
  const DWORD found = AttributesOf(wide_target);
  if (IsRegular(found) && (found & kFileWideAttributes))
    return install_file_copy(source, target, error);
  ScopedHandle from(CreateFileW(wide_source.c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // An image gets a copy too: while a process runs it, none of its names can be replaced, and
  // the name in the update folder must stay free for the next download.
  if (!from.valid() || IsImage(from.get())) return install_file_copy(source, target, error);
  const std::wstring temp = TempPathFor(wide_target);
  const DWORD leftover = AttributesOf(temp);
  if (leftover != INVALID_FILE_ATTRIBUTES) {
    if (!IsRegular(leftover)) return install_file_copy(source, target, error);
    RemoveFile(temp);
  }
  if (!CreateHardLinkW(temp.c_str(), wide_source.c_str(), nullptr))
    return install_file_copy(source, target, error);
  // The new name must be the file just checked, not whatever took source's place meanwhile.
  ScopedHandle linked(CreateFileW(temp.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!linked.valid() || !SameFile(from.get(), linked.get())) {
    linked.Close();
    DeleteFileW(temp.c_str());
    return install_file_copy(source, target, error);
  }
  linked.Close();
  from.Close();
  const DWORD renamed = win32::rename_over(temp, wide_target, 0);
  if (renamed != ERROR_SUCCESS) {
    DeleteFileW(temp.c_str());
    if (error) *error = static_cast<int>(renamed);
    return false;
  }
  return true;
}

}  // namespace os
}  // namespace kd_common
