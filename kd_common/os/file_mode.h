// Installed files: the permission bits they get, and their replacement by one rename so that an
// interrupted installation leaves each file whole, old or new.
#pragma once

#include <cstddef>
#include <string>

namespace kd_common {
namespace os {

// Permission bits (07777) of the regular file at path, not following a final symbolic link;
// -1 when there is no regular file there.
int regular_file_mode(const std::string& path);
// The mode of a newly installed file, from its first bytes: 0755 for an ELF image or a "#!"
// script (on Windows: an "MZ" image), 0644 for anything else. On Windows a mode means only the
// read-only attribute (no owner's write bit), and regular_file_mode answers as the C run time's
// stat does: 0444 or 0666, with 0111 for .exe, .com, .bat and .cmd.
unsigned mode_for_new_file(const void* head, size_t count);

// New content for one installed file. It is written to a temp file beside the target
// (".<name>.vela-new" in the same folder, so a crashed run's leftover is simply overwritten the
// next time) and renamed over the target by Commit. A target that is a symbolic link is itself
// replaced; the file it pointed to is left alone. The target's folder must exist.
// Commit does not fsync: a killed process leaves each target old or new all the same, and a
// flush per file (about 10 ms each on a journalling disk) would make a package of thousands of
// entries take minutes.
class InstalledFile {
 public:
  explicit InstalledFile(std::string target);
  // Removes the temp file unless Commit put it in place.
  ~InstalledFile();
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;

  // Creates (or truncates a leftover) temp file. False when the folder is missing or not
  // writable, or the temp name is taken by something that is no regular file.
  bool Open();
  // Appends to the temp file; false on a write error (the target is untouched).
  bool Write(const void* bytes, size_t count);
  // Sets the mode (mode < 0: the target's own bits when it is a regular file, otherwise
  // mode_for_new_file of the first bytes written; an existing target's owner is kept when we
  // may), then renames the temp file over the target. After a failure the target is as it was.
  bool Commit(int mode = -1);
  // Removes the temp file; the target is untouched.
  void Discard();

  // The system error code of the first failure (GetLastError on Windows), 0 when none.
  int error() const { return error_; }
  const std::string& temp_path() const { return temp_path_; }

 private:
  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  int error_ = 0;
  unsigned char head_[4] = {0, 0, 0, 0};
  size_t head_size_ = 0;
};

// Copies the regular file at source over target through an InstalledFile. False with *error
// (when given) set to the system error code when the source cannot be read or the target
// cannot be written; the target is then as it was.
bool install_file_copy(const std::string& source, const std::string& target, int* error);

// Puts the regular file at source over target as install_file_copy does (the target's mode and
// owner kept, or a new file's mode from its first bytes; the target whole and old until one
// rename makes it whole and new), but without copying a byte when it can: target becomes a second
// name of source's file. Where no link can be made (another file system, a source that is no
// regular file) it copies. The two names then share one file: neither may be written in place
// afterwards, only replaced, as the engine and the downloader do. On Windows an image ("MZ")
// and a target that is read-only, hidden or system are copied: a running image's names cannot
// be replaced, and attributes belong to the file, not to one of its names.
bool install_file_link(const std::string& source, const std::string& target, int* error);

}  // namespace os
}  // namespace kd_common
