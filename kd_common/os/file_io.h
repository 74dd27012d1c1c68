// Whole-file reads and writes on native (narrow) paths, and the atomic replacement of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

enum class ReadStatus {
  kOk,
  kMissing,  // nothing exists at the path (or a folder on the way is missing)
  kFailed,   // it exists but cannot be read: no permission, a folder, an I/O error
};

// Reads a regular file from its start, at most max_bytes, into *out (cleared first).
ReadStatus read_file(const std::string& path, uint64_t max_bytes, std::string* out);
inline ReadStatus read_file(const std::string& path, std::string* out) {
  return read_file(path, UINT64_MAX, out);
}

// Creates or truncates the file and writes the bytes. A new file gets 0666 less the umask.
// On Windows modes have one counterpart, the read-only attribute (set for a mode without the
// owner's write bit 0200), and a descriptor is one of the C run time's.
bool write_file(const std::string& path, const void* bytes, size_t count);
// Writes all count bytes to an open descriptor, retrying after signals; false on an error.
bool write_all(int fd, const void* bytes, size_t count);

// The size of a regular file; false for anything else or when it cannot be examined.
bool regular_file_size(const std::string& path, uint64_t* size);

// New content for a file, put in place by one rename: readers and a crash see the whole old
// file or the whole new one, never a mix. The content goes to a temp file with a unique name
// in the target's folder (so the rename stays on one file system); Commit flushes it to disk
// and renames it over the target. The target's folder must exist: it is never created.
// A target that is a symbolic link has the file it points to replaced, the link stays.
// On Windows an existing target keeps its attributes, and the rename fails (the target staying
// whole) while another process holds the target open without sharing its deletion.
class AtomicFile {
 public:
  // new_file_mode is used (less the umask) when the target does not exist yet; an existing
  // target keeps its permission bits.
  explicit AtomicFile(const std::string& path, unsigned new_file_mode = 0666);
  // Removes the temp file unless Commit put it in place.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temp file. False when the folder is missing or not writable.
  bool Open();
  // Appends to the temp file; false on a write error (the target is untouched).
  bool Write(const void* bytes, size_t count);
  // fsync, permission bits, rename over the target, fsync of the folder. After a failure the
  // target is as it was.
  bool Commit();

  const std::string& temp_path() const { return temp_path_; }

 private:
  void Discard();

  std::string target_;
  unsigned new_file_mode_;
  std::string temp_path_;
  int fd_ = -1;
  bool failed_ = false;
};

// AtomicFile in one call: the target holds exactly the bytes afterwards, or is unchanged.
bool replace_file(const std::string& path, const void* bytes, size_t count,
                  unsigned new_file_mode = 0666);

// Removes the temp files that AtomicFile writes to `path` left behind when their process died
// before Commit: regular files beside the target named as AtomicFile names its temp files for
// that target, whose writer process no longer runs. Every other file, and the temp file of a
// writer that still runs (this process included), stays. Failures are silent.
void remove_abandoned_temp_files(const std::string& path);

}  // namespace os
}  // namespace kd_common
