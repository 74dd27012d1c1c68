// Initialisation ("private profile") files: [section] lines and key=value lines, names matched
// without regard to case. Reads never fail (defaults stand in); writes replace the file atomically.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kd_common {

// The value cut to buffer_size - 1 characters; def when the file, section or key is missing.
std::wstring profile_read_string(const std::wstring& file, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& def,
                                 size_t buffer_size);
// The leading integer of the value; def when the key is missing or its value empty.
int profile_read_int(const std::wstring& file, const std::wstring& section,
                     const std::wstring& key, int def);
// Reads any number of keys of one file from a single read of it, with the rules above; what
// the file holds later is not seen. A missing or unreadable file gives every default.
class ProfileReader {
 public:
  explicit ProfileReader(const std::wstring& file);
  ~ProfileReader();
  ProfileReader(const ProfileReader&) = delete;
  ProfileReader& operator=(const ProfileReader&) = delete;

  std::wstring ReadString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& def, size_t buffer_size) const;
  int ReadInt(const std::wstring& section, const std::wstring& key, int def) const;

 private:
  struct Parsed;
  std::unique_ptr<const Parsed> parsed_;  // null when the file is missing or unreadable
};

// Who may read a file after a write to it.
enum class ProfileAccess {
  kAsItIs,     // an existing file keeps its mode; a new one gets 0666 less the umask
  kOwnerOnly,  // the value is a secret (a login token): the file is its owner's alone, 0600 or
               // narrower, from the write that puts the value in; later writes keep that mode
};

// Creates a missing file or section. False when the file cannot be replaced. A link at the
// file's name is replaced by the file, never written through (kd_common/os/file_io.h). On
// Windows access changes nothing: the file has the rights its folder gives.
bool profile_write_string(const std::wstring& file, const std::wstring& section,
                          const std::wstring& key, const std::wstring& value,
                          ProfileAccess access = ProfileAccess::kAsItIs);
// Removes the section with all its keys; true when the file is as asked afterwards.
bool profile_delete_section(const std::wstring& file, const std::wstring& section);

}  // namespace kd_common
