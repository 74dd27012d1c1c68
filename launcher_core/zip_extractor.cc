// ZIP extraction over minizip: names made safe, each file installed through a temp file.
#include "launcher_core/zip_extractor.h"

#include <unzip.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "kd_common/os/file_mode.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/paths.h"
#include "launcher_core/zip_layout.h"

namespace {

using launcher_core::Native;

constexpr size_t kReadBufferSize = 256 * 1024;
constexpr size_t kNameBufferSize = 65536;  // a ZIP name field holds at most 65535 bytes
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kUnixHost = 3;
// The Unix file type and permission bits that Info-ZIP keeps in the upper external attributes.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kLinkType = 0120000;
constexpr uint32_t kFolderType = 0040000;
constexpr uint32_t kPermissionMask = 0777;
constexpr unsigned long kDosFolderAttribute = 0x10;

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 65535;

// An archive of no entries is only its end record. minizip cannot open it (it takes a record at
// offset 0 for "none found"), so it is recognised here.
bool IsEmptyArchive(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string data;
  data.resize(kEndRecordSize + kMaxCommentSize + 1);
  in.read(&data[0], static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() < kEndRecordSize || data.size() > kEndRecordSize + kMaxCommentSize ||
      data.compare(0, 4, "PK\x05\x06") != 0)
    return false;
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(data[at])) |
           static_cast<size_t>(static_cast<unsigned char>(data[at + 1])) << 8;
  };
  // Entries on this disk and in all, and the comment that must fill the rest of the file.
  return u16(8) == 0 && u16(10) == 0 && kEndRecordSize + u16(20) == data.size();
}

struct Entry {
  std::wstring name;  // "/" separators
  bool folder = false;
  bool link = false;
  int mode = -1;  // stored permission bits, -1 when the archive keeps none
  uint64_t size = 0;
};

// The current entry's header; false when it cannot be read.
bool ReadEntry(unzFile zip, std::vector<char>& name_buffer, Entry* entry) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, name_buffer.data(), name_buffer.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    return false;
  const std::string raw(name_buffer.data(), std::min<size_t>(info.size_filename,
                                                             name_buffer.size() - 1));
  // Names without the UTF-8 flag are in the code page of the machine that made the archive;
  // the locale's charset is the best guess.
  entry->name = launcher_core::WithSlashes((info.flag & kUtf8NameFlag)
                                               ? kd_common::utf8_to_wide(raw)
                                               : kd_common::ansi_to_wide(raw));
  const bool unix_host = (info.version >> 8) == kUnixHost;
  const uint32_t unix_mode = static_cast<uint32_t>(info.external_fa >> 16);
  entry->link = unix_host && (unix_mode & kTypeMask) == kLinkType;
  entry->folder = (!entry->name.empty() && entry->name.back() == L'/') ||
                  (unix_host && (unix_mode & kTypeMask) == kFolderType) ||
                  (!unix_host && (info.external_fa & kDosFolderAttribute) != 0);
  entry->mode = unix_host && (unix_mode & kPermissionMask) != 0
                    ? static_cast<int>(unix_mode & kPermissionMask)
                    : -1;
  entry->size = info.uncompressed_size;
  return true;
}

enum class EntryResult { kWritten, kFailed, kTooLarge };

// Inflates the current entry into target through a temp file, reading at most limit bytes
// (0: no bound); anything but kWritten leaves target untouched.
EntryResult WriteFileEntry(unzFile zip, const Entry& entry, const std::wstring& target,
                           uint64_t limit, std::vector<unsigned char>& buffer) {
  if (limit != 0 && entry.size > limit) return EntryResult::kTooLarge;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return EntryResult::kFailed;
  kd_common::os::InstalledFile out(Native(target));
  bool ok = out.Open();
  bool too_large = false;
  uint64_t written = 0;
  while (ok) {
    const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    written += static_cast<uint64_t>(n);
    // A header that understates the size does not carry the data past the bound.
    if (limit != 0 && written > limit) {
      too_large = true;
      ok = false;
      break;
    }
    ok = out.Write(buffer.data(), static_cast<size_t>(n));
  }
  // A CRC mismatch shows here; a data stream that ends early only in the byte count.
  if (unzCloseCurrentFile(zip) != UNZ_OK || written != entry.size) ok = false;
  if (too_large) return EntryResult::kTooLarge;
  return ok && out.Commit(entry.mode) ? EntryResult::kWritten : EntryResult::kFailed;
}

}  // namespace

bool ZipExtractor::UnzipAll(const std::wstring& archive, const std::wstring& destination) {
  return Unzip(archive, nullptr, destination);
}

bool ZipExtractor::UnzipMatching(const std::wstring& archive, const std::wstring& text,
                                 const std::wstring& destination) {
  return Unzip(archive, &text, destination);
}

bool ZipExtractor::Unzip(const std::wstring& archive, const std::wstring* filter,
                         const std::wstring& destination) {
  stop_ = false;
  entry_too_large_ = false;
  if (!launcher_core::PathExists(archive)) return false;
  launcher_core::CreateDirectories(destination);
  unzFile zip = unzOpen64(Native(archive).c_str());
  if (zip == nullptr && IsEmptyArchive(Native(archive))) return true;
  if (zip == nullptr) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot open archive: %s",
           launcher_core::Utf8(archive).c_str());
    return false;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    return false;
  }
  // Checked before the first entry is written, so nothing of such an archive is installed.
  if (!launcher_core::EntriesLieApart(zip, Native(archive))) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "archive refused, its entries overlap: %s",
           launcher_core::Utf8(archive).c_str());
    unzClose(zip);
    return false;
  }
  std::vector<char> name_buffer(kNameBufferSize);
  std::vector<unsigned char> buffer(kReadBufferSize);
  std::wstring ready_folder;  // the last entry folder known to exist, once folder_ready
  bool folder_ready = false;
  bool ok = true;
  for (uint64_t index = 0; index < global.number_entry; ++index) {
    if (stop_) break;
    if (index > 0 && unzGoToNextFile(zip) != UNZ_OK) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot reach entry %llu",
             static_cast<unsigned long long>(index));
      ok = false;
      break;
    }
    Entry entry;
    if (!ReadEntry(zip, name_buffer, &entry)) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "unreadable entry header %llu",
             static_cast<unsigned long long>(index));
      ok = false;
      continue;
    }
    if (filter != nullptr && entry.name.find(*filter) == std::wstring::npos) continue;
    const std::string shown = launcher_core::Utf8(entry.name);
    if (!launcher_core::IsContainedName(entry.name)) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "skipped entry outside the destination: %s",
             shown.c_str());
      continue;
    }
    if (entry.link) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "skipped link entry: %s", shown.c_str());
      continue;
    }
    // The entry's folders are made below the destination as the release names them: a link
    // planted deeper than the destination's top folders is replaced, not written through.
    const std::wstring target = destination + L"/" + entry.name;
    if (entry.folder) {
      if (!launcher_core::CreateFoldersBelow(destination, entry.name)) {
        KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot create folder: %s", shown.c_str());
        ok = false;
      }
      continue;
    }
    const std::wstring folder = launcher_core::FolderOf(entry.name);
    if (!folder_ready || folder != ready_folder) {
      if (!launcher_core::CreateFoldersBelow(destination, folder)) {
        KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot create folder for: %s", shown.c_str());
        ok = false;
        continue;
      }
      ready_folder = folder;
      folder_ready = true;
    }
    const EntryResult written = WriteFileEntry(zip, entry, target, entry_limit_, buffer);
    if (written == EntryResult::kTooLarge) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "entry past the bound of %llu bytes: %s",
             static_cast<unsigned long long>(entry_limit_), shown.c_str());
      entry_too_large_ = true;
      ok = false;
      break;
    }
    if (written == EntryResult::kFailed) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "entry failed: %s", shown.c_str());
      ok = false;
    }
  }
  unzClose(zip);
  return ok;
}
