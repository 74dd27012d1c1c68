#include "kd_common/os/file_identity.h"

#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

// FILETIME counts 100 ns from 1601-01-01; the identity counts ns from 1970-01-01.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;
constexpr int64_t kNanosPerTick = 100;

int64_t Nanos(int64_t ticks) { return (ticks - kTicksTo1970) * kNanosPerTick; }

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

}  // namespace

bool file_identity(const std::string& path, FileIdentity* out) {
  // Attributes only, every sharing mode: the identity never stands in the way of a writer.
  win32::ScopedHandle file(CreateFileW(win32::acp_to_utf16(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // The change time is only in the basic information: the other call has the last write only.
  const bool known = GetFileInformationByHandle(file.get(), &info) &&
                     GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic,
                                                  sizeof(basic));
  if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  out->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->modified_ns = Nanos(Ticks(info.ftLastWriteTime));
  out->changed_ns = Nanos(basic.ChangeTime.QuadPart);
  out->file_id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->device = info.dwVolumeSerialNumber;
  return true;
}

int64_t file_clock_now_ns() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  return Nanos(Ticks(now));
}

}  // namespace os
}  // namespace kd_common
