// File reads and writes through CreateFileW; the replacement of a file by MoveFileExW. Narrow
// paths are in the ANSI code page. Descriptors are the C run time's, over the system's handles.
#include "kd_common/os/file_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <vector>

#include "kd_common/os/process.h"
#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

using win32::acp_to_utf16;
using win32::ScopedHandle;
using win32::settable_attributes;
using win32::utf16_to_acp;

// Temp names stay below the 255 units of a file name even for a target whose own name is long.
constexpr size_t kTempNameStemLimit = 180;
constexpr int kTempNameAttempts = 64;
constexpr wchar_t kTempNameEnd[] = L".tmp";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A link removed at a name can be planted again before the open that follows; a few rounds
// settle an honest race, and a writer that keeps planting makes the open fail.
constexpr int kLinkRemovalAttempts = 4;

size_t LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring FolderOf(const std::wstring& path) {
  const size_t separator = LastSeparator(path);
  if (separator == std::wstring::npos) return L".";
  return path.substr(0, separator + 1);  // with its separator: "C:\" stays the root
}

std::wstring FinalPath(HANDLE file) {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD length =
      GetFinalPathNameByHandleW(file, buffer, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= MAX_PATH * 2) return std::wstring();
  std::wstring path(buffer, length);
  // "\\?\C:\x" names the same file as "C:\x"; "\\?\UNC\host\x" the same as "\\host\x".
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

// The file a write to `path` should replace: the final target of a symbolic link, so that the
// link survives; the path itself otherwise (also for a dangling link).
std::wstring ResolveTarget(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  ScopedHandle file(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  const std::wstring final_path = FinalPath(file.get());
  return final_path.empty() ? path : final_path;
}

// "." and the start of the target's file name: what every temp name for it begins with.
std::wstring TempNamePrefix(const std::wstring& target) {
  const size_t separator = LastSeparator(target);
  const size_t name_start = separator == std::wstring::npos ? 0 : separator + 1;
  std::wstring stem = target.substr(name_start, kTempNameStemLimit);
  if (!stem.empty() && stem.back() >= 0xD800 && stem.back() <= 0xDBFF) stem.pop_back();
  return L"." + stem + L".";
}

// A name that no other writer (thread or process) picks at the same moment; CREATE_NEW settles
// the rest: ".<name>.<pid>.<count>.<hex>.tmp" beside the target.
std::wstring TempNameFor(const std::wstring& target) {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t suffix[64];
  swprintf(suffix, 64, L"%lu.%u.%lx%ls", static_cast<unsigned long>(GetCurrentProcessId()),
           counter.fetch_add(1), static_cast<unsigned long>(now.LowPart), kTempNameEnd);
  const size_t separator = LastSeparator(target);
  const size_t name_start = separator == std::wstring::npos ? 0 : separator + 1;
  return target.substr(0, name_start) + TempNamePrefix(target) + suffix;
}

// Reads a run of digits of the base at *at, at most max_digits; false when there is none.
bool ReadNumber(const std::wstring& text, size_t* at, int base, size_t max_digits,
                uint64_t* value) {
  *value = 0;
  size_t digits = 0;
  for (; *at < text.size() && digits < max_digits; ++*at, ++digits) {
    const wchar_t c = text[*at];
    int digit = -1;
    if (c >= L'0' && c <= L'9') digit = c - L'0';
    else if (base == 16 && c >= L'a' && c <= L'f') digit = c - L'a' + 10;
    if (digit < 0) break;
    *value = *value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return digits > 0;
}

// The writer's process id when `rest` is the "<pid>.<count>.<hex>.tmp" that follows the prefix
// of a temp name, else 0.
uint32_t TempNameWriter(const std::wstring& rest) {
  size_t at = 0;
  uint64_t pid = 0;
  uint64_t ignored = 0;
  if (!ReadNumber(rest, &at, 10, 10, &pid) || at >= rest.size() || rest[at++] != L'.') return 0;
  if (!ReadNumber(rest, &at, 10, 10, &ignored) || at >= rest.size() || rest[at++] != L'.')
    return 0;
  if (!ReadNumber(rest, &at, 16, 16, &ignored) ||
      rest.compare(at, std::wstring::npos, kTempNameEnd) != 0)
    return 0;
  return pid <= UINT32_MAX ? static_cast<uint32_t>(pid) : 0;
}

// True for an open handle of a regular file on disk: no folder, pipe or device.
bool IsRegularFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE HandleOf(int fd) {
  return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
}

bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens the name itself for writing (FILE_FLAG_OPEN_REPARSE_POINT: a link there is opened, not
// followed); a link found there is removed and the open tried again. Invalid on failure.
HANDLE OpenNameForWriting(const std::wstring& path, DWORD access, DWORD disposition) {
  for (int attempt = 0; attempt < kLinkRemovalAttempts; ++attempt) {
    const DWORD found = GetFileAttributesW(path.c_str());
    if (IsReparsePoint(found)) {
      if (disposition == OPEN_EXISTING || !win32::remove_reparse_point(path, found))
        return INVALID_HANDLE_VALUE;
      continue;
    }
    // OPEN_ALWAYS rather than CREATE_ALWAYS: an existing hidden or system file is written too,
    // and keeps its attributes.
    ScopedHandle file(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) return INVALID_HANDLE_VALUE;
    // Planted between the look and the open: the next round removes it.
    if (IsReparsePoint(info.dwFileAttributes)) continue;
    if (!IsRegularFile(file.get())) return INVALID_HANDLE_VALUE;
    return file.Release();
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool write_all(int fd, const void* bytes, size_t count) {
  const HANDLE file = HandleOf(fd);
  return file != INVALID_HANDLE_VALUE && win32::write_all_to(file, bytes, count);
}

ReadStatus read_file(const std::string& path, uint64_t max_bytes, std::string* out) {
  out->clear();
  const std::wstring wide = acp_to_utf16(path);
  if (wide.empty()) return path.empty() ? ReadStatus::kMissing : ReadStatus::kFailed;
  ScopedHandle file(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid())
    return win32::is_missing_error(GetLastError()) ? ReadStatus::kMissing : ReadStatus::kFailed;
  LARGE_INTEGER size;
  if (!IsRegularFile(file.get()) || !GetFileSizeEx(file.get(), &size)) return ReadStatus::kFailed;
  const uint64_t expected = std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), max_bytes);
  if (expected > out->max_size()) return ReadStatus::kFailed;
  out->reserve(static_cast<size_t>(expected));
  std::vector<char> buffer(65536);
  while (out->size() < max_bytes) {
    const DWORD want = static_cast<DWORD>(
        std::min<uint64_t>(buffer.size(), max_bytes - out->size()));
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr)) {
      out->clear();
      return ReadStatus::kFailed;
    }
    if (got == 0) break;
    out->append(buffer.data(), got);
  }
  return ReadStatus::kOk;
}

int open_for_writing(const std::string& path, ExistingContent existing, bool read_too) {
  const std::wstring wide = acp_to_utf16(path);
  if (wide.empty()) return -1;
  const DWORD access = GENERIC_WRITE | (read_too ? GENERIC_READ : 0);
  const DWORD disposition = existing == ExistingContent::kKeep ? OPEN_EXISTING : OPEN_ALWAYS;
  ScopedHandle file(OpenNameForWriting(wide, access, disposition));
  if (!file.valid()) return -1;
  if (existing == ExistingContent::kTruncate && !SetEndOfFile(file.get())) return -1;
  const int flags = _O_BINARY | (read_too ? _O_RDWR : _O_WRONLY) |
                    (existing == ExistingContent::kAppend ? _O_APPEND : 0);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), flags);
  if (fd >= 0) file.Release();  // the descriptor owns it now
  return fd;
}

ReadStatus read_file_at_name(const std::string& path, std::string* out) {
  const std::wstring wide = acp_to_utf16(path);
  if (!wide.empty() && IsReparsePoint(GetFileAttributesW(wide.c_str()))) {
    out->clear();
    return ReadStatus::kMissing;
  }
  return read_file(path, out);
}

bool write_file(const std::string& path, const void* bytes, size_t count) {
  const std::wstring wide = acp_to_utf16(path);
  if (wide.empty()) return false;
  ScopedHandle file(OpenNameForWriting(wide, GENERIC_WRITE, OPEN_ALWAYS));
  if (!file.valid() || !SetEndOfFile(file.get())) return false;
  const bool written = win32::write_all_to(file.get(), bytes, count);
  const bool closed = CloseHandle(file.Release()) != 0;
  return written && closed;
}

bool open_to_others(const std::string&) { return false; }

bool regular_file_size(const std::string& path, uint64_t* size) {
  const std::wstring wide = acp_to_utf16(path);
  if (wide.empty()) return false;
  ScopedHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER length;
  if (!file.valid() || !IsRegularFile(file.get()) || !GetFileSizeEx(file.get(), &length))
    return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

AtomicFile::AtomicFile(const std::string& path, unsigned new_file_mode, LinkAtTarget link)
    : target_(link == LinkAtTarget::kFollow ? utf16_to_acp(ResolveTarget(acp_to_utf16(path)))
                                            : path),
      new_file_mode_(new_file_mode) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open() {
  Discard();
  failed_ = false;
  const std::wstring target = acp_to_utf16(target_);
  if (target.empty()) return false;
  // Mode bits have one counterpart here: a mode without the owner's write bit makes the new
  // file read-only.
  const DWORD attributes =
      (new_file_mode_ & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::wstring name = TempNameFor(target);
    // Written here only, so no one else may write it; readers and a rename are welcome.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
      if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(name.c_str());
        return false;
      }
      fd_ = fd;
      temp_path_ = utf16_to_acp(name);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  }
  return false;
}

bool AtomicFile::Write(const void* bytes, size_t count) {
  if (fd_ < 0 || failed_) return false;
  if (!win32::write_all_to(HandleOf(fd_), bytes, count)) failed_ = true;
  return !failed_;
}

bool AtomicFile::Commit() {
  if (fd_ < 0 || failed_) {
    Discard();
    return false;
  }
  const std::wstring target = acp_to_utf16(target_);
  const std::wstring temp = acp_to_utf16(temp_path_);
  const bool flushed = FlushFileBuffers(HandleOf(fd_)) != 0;
  const bool closed = _close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed) {
    Discard();
    return false;
  }
  // An existing target keeps its attributes (read-only, hidden, system) as it kept its mode;
  // a read-only one has to give up the flag for the moment of the rename.
  // A link at the name is no file of ours: the rename replaces the link itself, and nothing is
  // set through it on the file it names.
  const DWORD found = GetFileAttributesW(target.c_str());
  const bool exists = found != INVALID_FILE_ATTRIBUTES &&
                      !(found & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  const DWORD existing = exists ? settable_attributes(found) : 0;
  const DWORD writable = settable_attributes(existing & ~FILE_ATTRIBUTE_READONLY);
  if (exists) SetFileAttributesW(temp.c_str(), writable);
  if (exists && (existing & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(target.c_str(), writable);
  const bool renamed = win32::rename_over(temp, target, MOVEFILE_WRITE_THROUGH) == ERROR_SUCCESS;
  if (exists && (existing & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(target.c_str(), existing);
  if (!renamed) {
    Discard();
    return false;
  }
  temp_path_.clear();
  return true;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
  if (!temp_path_.empty()) {
    const std::wstring temp = acp_to_utf16(temp_path_);
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file resists removal
    DeleteFileW(temp.c_str());
  }
  temp_path_.clear();
}

bool replace_file(const std::string& path, const void* bytes, size_t count,
                  unsigned new_file_mode, LinkAtTarget link) {
  AtomicFile file(path, new_file_mode, link);
  return file.Open() && file.Write(bytes, count) && file.Commit();
}

void remove_abandoned_temp_files(const std::string& path) {
  // The temp files lie beside the name a write replaces, as AtomicFile puts them.
  const std::wstring target = acp_to_utf16(path);
  if (target.empty()) return;
  const std::wstring folder = FolderOf(target);
  const std::wstring prefix = TempNamePrefix(target);
  const std::wstring pattern = (folder == L"." ? std::wstring() : folder) + prefix + L"*";
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    // The pattern ignores case and also matches short names: compare the long name exactly.
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const uint32_t writer = TempNameWriter(name.substr(prefix.size()));
    if (writer == 0 || process_is_running(writer)) continue;
    const std::wstring full = (folder == L"." ? std::wstring() : folder) + name;
    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(full.c_str());
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace os
}  // namespace kd_common
