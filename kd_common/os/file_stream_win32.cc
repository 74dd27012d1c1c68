// FileStream on a handle of CreateFileW, kept as a C run-time descriptor.
#include "kd_common/os/file_stream.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

constexpr DWORD kMaxReadChunk = DWORD{1} << 30;

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const std::string& path, bool sequential) {
  Close();
  const std::wstring wide = win32::acp_to_utf16(path);
  if (wide.empty()) return false;
  // Others may go on reading, writing, renaming or removing the file while it is read, as on a
  // system where an open file never stands in anyone's way.
  win32::ScopedHandle file(CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, sequential ? FILE_FLAG_SEQUENTIAL_SCAN : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return false;
  file.Release();  // the descriptor owns it now
  fd_ = fd;
  return true;
}

void FileStream::Close() {
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

int64_t FileStream::Size() const {
  LARGE_INTEGER size;
  if (fd_ < 0 || !GetFileSizeEx(HandleOf(fd_), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

int64_t FileStream::Read(void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, kMaxReadChunk));
  if (!ReadFile(HandleOf(fd_), buffer, want, &got, nullptr)) return -1;
  return static_cast<int64_t>(got);
}

}  // namespace os
}  // namespace kd_common
