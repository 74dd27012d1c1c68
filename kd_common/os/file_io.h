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

// Every writer here takes the final name of its path as a name, never as a way elsewhere: a
// symbolic link there (a reparse point on Windows) is removed and a real file written in its
// place, so a link planted at a name the launcher writes cannot send the bytes outside its
// folders, and the file the link pointed at is untouched. Folders on the way are followed: an
// installation, or one of its folders, may live elsewhere behind a link of its owner's. (The
// folders of names from outside are made by make_folders_below, folder_chain.h, which follows
// links only where the installation's own may be.)

// read_file for the content a write is about to replace: a link at the final name reads as
// kMissing, so what it points at (someone's private file) is never carried into the new file.
ReadStatus read_file_at_name(const std::string& path, std::string* out);

// Creates or truncates the file and writes the bytes. A new file gets 0666 less the umask.
// On Windows modes have one counterpart, the read-only attribute (set for a mode without the
// owner's write bit 0200), and a descriptor is one of the C run time's.
bool write_file(const std::string& path, const void* bytes, size_t count);
// Writes all count bytes to an open descriptor, retrying after signals; false on an error.
bool write_all(int fd, const void* bytes, size_t count);

// What open_for_writing does with the content of an existing file.
enum class ExistingContent {
  kTruncate,  // emptied; a missing file is created
  kAppend,    // kept, every write goes to its end; a missing file is created
  kKeep,      // kept, writes go where the position is; a missing file (or a link) is a failure
};
// Opens a file for writing, and for reading too when read_too, as the writers here do: a new
// file gets 0666 less the umask, a link at the final name gives way to a new file, and anything
// but a regular file there (a FIFO, a device, a folder) is refused rather than waited on. A
// descriptor the caller closes (the C run time's on Windows), or -1.
int open_for_writing(const std::string& path, ExistingContent existing, bool read_too);

// True when the regular file at path (a final link not followed) grants anything to its group or
// to others: what AtomicFile with a private mode would take away. Always false on Windows, where
// a file has the rights its folder gives.
bool open_to_others(const std::string& path);

// The size of a regular file; false for anything else or when it cannot be examined.
bool regular_file_size(const std::string& path, uint64_t* size);

// What a replacement does with a symbolic link at the target's name.
enum class LinkAtTarget {
  kReplace,  // the link itself gives way to the new file; the file it names is untouched
  kFollow,   // the file the link names is replaced and the link stays: only for the user's own
             // files outside the installation (mimeapps.list kept in a dotfiles folder)
};

// New content for a file, put in place by one rename: readers and a crash see the whole old
// file or the whole new one, never a mix. The content goes to a temp file with a unique name
// in the target's folder (so the rename stays on one file system); Commit flushes it to disk
// and renames it over the target. The target's folder must exist: it is never created.
// On Windows an existing target keeps its attributes, and the rename fails (the target staying
// whole) while another process holds the target open without sharing its deletion.
class AtomicFile {
 public:
  // new_file_mode is used (less the umask) when the target does not exist yet; an existing
  // target keeps its permission bits. A private mode (no group or other bits, such as 0600)
  // makes the content private whatever the old file allowed: an existing target loses its
  // group and other bits. The temp file never grants more than the file it becomes, so no one
  // can open it for reading while it is written. Windows keeps the folder's rights instead.
  explicit AtomicFile(const std::string& path, unsigned new_file_mode = 0666,
                      LinkAtTarget link = LinkAtTarget::kReplace);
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
                  unsigned new_file_mode = 0666, LinkAtTarget link = LinkAtTarget::kReplace);

// Removes the temp files that AtomicFile writes to `path` (with LinkAtTarget::kReplace) left
// behind when their process died before Commit: regular files beside it named as AtomicFile
// names its temp files for that target, whose writer process no longer runs. Every other file, and the temp file of a
// writer that still runs (this process included), stays. Failures are silent.
void remove_abandoned_temp_files(const std::string& path);

}  // namespace os
}  // namespace kd_common
