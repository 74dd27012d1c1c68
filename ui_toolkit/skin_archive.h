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

// Each window holds its skin whole in memory. The built-in skin is 1.5 MiB and its largest entry
// (the update background) 1.1 MiB; a channel's skin is stored only up to 16 MiB.
constexpr uint64_t kMaxSkinArchiveBytes = 16ull * 1024 * 1024;
constexpr uint64_t kMaxSkinEntryBytes = 8ull * 1024 * 1024;
// Pictures are compressed already and layouts shrink a few times; an entry above
// kMinRatioCheckedBytes that inflates to more than kMaxSkinEntryRatio times its stored size is
// a bomb, not artwork.
constexpr uint64_t kMaxSkinEntryRatio = 100;
constexpr uint64_t kMinRatioCheckedBytes = 1024 * 1024;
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
  // entry is missing, larger than max_bytes (at most kMaxSkinEntryBytes), inflates past
  // kMaxSkinEntryRatio, or its data or CRC is corrupt. Sizes are checked from the directory
  // before a byte is inflated.
  bool Read(const std::string& name, std::string* bytes,
            uint64_t max_bytes = kMaxSkinEntryBytes) const;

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
