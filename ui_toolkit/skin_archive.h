// A skin: a ZIP archive whose entries (layout XML, PNG images) are read by name. Archives come
// from a file, from memory, or from the executable's linked resources. UI thread only: reading
// moves the archive's one cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ui {

constexpr uint64_t kMaxSkinArchiveBytes = 256ull * 1024 * 1024;
constexpr uint64_t kMaxSkinEntryBytes = 64ull * 1024 * 1024;
// A skin holds a few dozen entries; an archive of more is refused rather than searched.
constexpr size_t kMaxSkinEntries = 4096;

class SkinArchive {
 public:
  // Reads the whole file (at most kMaxSkinArchiveBytes). Null with *error set when the file
  // cannot be read, is too large, is no ZIP archive or has more than kMaxSkinEntries entries.
  static std::shared_ptr<SkinArchive> OpenFile(const std::string& path, std::string* error);
  // data is borrowed: it must outlive the archive. Same failures as OpenFile.
  static std::shared_ptr<SkinArchive> OpenMemory(const void* data, size_t size,
                                                 std::string* error);
  // The resource linked into the executable (kd_common::os::find_resource).
  static std::shared_ptr<SkinArchive> OpenResource(const char* type, int id, std::string* error);

  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // The entry's bytes; name is compared exactly as stored ("framework/a.png"). False when the
  // entry is missing, larger than kMaxSkinEntryBytes, or its data or CRC is corrupt.
  bool Read(const std::string& name, std::string* bytes) const;

 private:
  struct Source;
  SkinArchive(std::unique_ptr<Source> source, void* zip);
  static std::shared_ptr<SkinArchive> Open(std::unique_ptr<Source> source, std::string* error);

  // Where each entry starts, by name, found once when the archive is opened: minizip's own
  // lookup walks the whole directory for every name.
  bool Index(std::string* error);

  struct Position {
    uint64_t directory_offset;
    uint64_t entry_number;
  };
  std::unique_ptr<Source> source_;  // outlives zip_, which reads through it
  void* zip_;                       // unzFile
  std::map<std::string, Position> index_;
};

}  // namespace ui
