// A regular file opened for reading, read front to back in caller-sized chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Opens an existing regular file by its native path; directories, devices and pipes are
  // refused. `sequential` tells the OS the file will be read once from start to end, so it
  // reads ahead generously.
  bool Open(const std::string& path, bool sequential);
  void Close();
  bool is_open() const { return fd_ >= 0; }

  // The file's size in bytes, or -1 when it is not open.
  int64_t Size() const;
  // Reads up to size bytes at the current position: the count read, 0 at the end, -1 on error.
  // Interrupted reads are retried.
  int64_t Read(void* buffer, size_t size);

 private:
  int fd_ = -1;
};

}  // namespace os
}  // namespace kd_common
