/*
 * Writes a ZIP archive through minizip from entries held in memory, folders first, then files, in
 * the order given. WriteSkinZip opens the archive, hands entries to AddEntry and closes it; the
 * first failure skips the remaining entries, but the archive is still closed before it is removed.
 * Dates, modes and compression settings are fixed.
 */
#include "skin_zip.h"

#include <zip.h>

#include <cstdio>

namespace skin_gen {
namespace {

constexpr int kMadeByUnix = (3 << 8) | 20;  // host Unix, format 2.0
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kFileMode = 0100644;
constexpr unsigned long kFolderMode = 040755;
constexpr unsigned long kMsDosFolder = 0x10;

zip_fileinfo EntryInfo(bool folder) {
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2024;
  // Months count from 0, days from 1.
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  // The Unix mode sits in the upper 16 bits and the DOS attributes in the lower ones.
  info.external_fa = folder ? (kFolderMode << 16) | kMsDosFolder : kFileMode << 16;
  return info;
}

bool AddEntry(zipFile zip, const std::string& name, const std::string& bytes, bool folder) {
  const zip_fileinfo info = EntryInfo(folder);
  const int method = folder ? 0 : Z_DEFLATED;
  const int level = folder ? 0 : Z_BEST_COMPRESSION;
  // The negative window size asks for raw deflate data without a zlib header, as ZIP requires.
  if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                              level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                              kMadeByUnix, kUtf8NameFlag, 0) != ZIP_OK)
    return false;
  const bool written =
      bytes.empty() ||
      zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
  // The close comes first in the condition so that it runs even after a failed write.
  return zipCloseFileInZip(zip) == ZIP_OK && written;
}

}  // namespace

bool WriteSkinZip(const std::string& path, const std::vector<std::string>& folders,
                  const std::vector<SkinEntry>& files, std::string* error) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = true;
  for (const std::string& folder : folders) {
    if (ok && !AddEntry(zip, folder, std::string(), true)) {
      *error = "cannot add " + folder;
      ok = false;
    }
  }
  for (const SkinEntry& file : files) {
    if (ok && !AddEntry(zip, file.name, file.bytes, false)) {
      *error = "cannot add " + file.name;
      ok = false;
    }
  }
  // Closing also releases the handle, so it runs after a failure too; its own error is reported
  // only when no earlier one was.
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish " + path;
    ok = false;
  }
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace skin_gen
