/*
 * Builds ZIP packages through minizip from data that is already deflated, so nothing is compressed
 * here. An entry's bytes come either from a CompressedEntry or from an earlier package, which
 * ZipSource indexes by name for Copy to seek in. Both ways open the entry in raw mode, pass the
 * deflated bytes through, and close it with the uncompressed size and CRC known beforehand. Create
 * must come first and Close last, since the central directory is written on closing.
 */
#include "zip_writer.h"

#include <unzip.h>
#include <zip.h>

#include <vector>

#include "compressed_entry.h"

namespace vela_publish {

namespace {

// The host byte 3 makes readers take the upper half of external_fa as a Unix mode; the value is
// 0x0314.
constexpr int kMadeByUnix = (3 << 8) | 20;  // host Unix, format 2.0
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kRegularFile = 0100000;
constexpr uint64_t kZip64Threshold = 0xffffffffULL;
constexpr uint64_t kMaxNameBytes = 0xffff;

// A fixed date keeps packages of the same files byte-identical.
zip_fileinfo EntryInfo(uint32_t mode, bool text) {
  zip_fileinfo info{};
  info.internal_fa = text ? 1 : 0;
  // minizip takes the full year but counts months from 0, so this is 1 January 2024.
  info.tmz_date.tm_year = 2024;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  // The Unix mode sits in the high 16 bits: 0644 becomes 0100644, stored as 0x81A40000. The mask
  // keeps file type bits in mode from mixing with kRegularFile.
  info.external_fa = (kRegularFile | (mode & 07777)) << 16;
  return info;
}

bool HasNonAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

}  // namespace

ZipSource::~ZipSource() {
  if (unz_) unzClose(static_cast<unzFile>(unz_));
}

bool ZipSource::Open(const std::string& archive) {
  unzFile unz = unzOpen64(archive.c_str());
  if (!unz) return false;
  // Stored before the scan so that the destructor closes the handle when a later step fails.
  unz_ = unz;
  int status = unzGoToFirstFile(unz);
  while (status == UNZ_OK) {
    // ZIP name lengths are 16-bit, so the longest name still leaves room for the terminator.
    char name[kMaxNameBytes + 1];
    unz_file_info64 info{};
    unz64_file_pos position{};
    if (unzGetCurrentFileInfo64(unz, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(unz, &position) != UNZ_OK) {
      return false;
    }
    // When a name occurs twice in the directory, the later entry replaces the earlier one.
    positions_[name] = {position.pos_in_zip_directory, position.num_of_file};
    status = unzGoToNextFile(unz);
  }
  return status == UNZ_END_OF_LIST_OF_FILE;
}

ZipWriter::~ZipWriter() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

bool ZipWriter::Create(const std::string& archive) {
  zip_ = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  return zip_ != nullptr;
}

bool ZipWriter::Open(const std::string& name, uint32_t mode, bool text, uint64_t source_size) {
  const zip_fileinfo info = EntryInfo(mode, text);
  // The 1 after the compression level selects raw mode: minizip stores the written bytes as they
  // are and leaves size and CRC to the closing call. Names with non-ASCII bytes get the UTF-8
  // flag, and sources of 0xffffffff bytes or more get ZIP64 fields.
  return zipOpenNewFileInZip4_64(static_cast<zipFile>(zip_), name.c_str(), &info, nullptr, 0,
                                 nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1,
                                 -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                 kMadeByUnix, HasNonAscii(name) ? kUtf8NameFlag : 0,
                                 source_size >= kZip64Threshold ? 1 : 0) == ZIP_OK;
}

bool ZipWriter::Add(const std::string& name, uint32_t mode, CompressedEntry& entry) {
  if (!Open(name, mode, entry.text(), entry.source_size())) return false;
  zipFile zip = static_cast<zipFile>(zip_);
  const bool written = entry.Drain([zip](const char* data, size_t size) {
    return zipWriteInFileInZip(zip, data, static_cast<unsigned>(size)) == ZIP_OK;
  });
  // The close stands before the test of written so that the entry is closed even when draining
  // failed.
  return zipCloseFileInZipRaw64(zip, entry.source_size(), entry.crc()) == ZIP_OK && written;
}

bool ZipWriter::Copy(const std::string& name, uint32_t mode, ZipSource& source) {
  const auto found = source.positions_.find(name);
  if (found == source.positions_.end()) return false;
  unzFile unz = static_cast<unzFile>(source.unz_);
  unz64_file_pos position{found->second.directory_offset, found->second.entry_number};
  unz_file_info64 info{};
  int method = 0, level = 0;
  // Only deflated entries pass, because Open declares every entry as deflated. The final 1 opens
  // the entry raw, so reads return its compressed bytes.
  if (unzGoToFilePos64(unz, &position) != UNZ_OK ||
      unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      info.compression_method != Z_DEFLATED ||
      unzOpenCurrentFile2(unz, &method, &level, 1) != UNZ_OK) {
    return false;
  }
  // Permissions come from the caller, while the text flag, size and CRC are carried over from the
  // source entry.
  bool ok = Open(name, mode, (info.internal_fa & 1) != 0, info.uncompressed_size);
  zipFile zip = static_cast<zipFile>(zip_);
  std::vector<char> buffer(1 << 16);
  uint64_t copied = 0;
  while (ok) {
    const int got = unzReadCurrentFile(unz, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) ok = false;
    if (got <= 0) break;
    copied += static_cast<uint64_t>(got);
    ok = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
  }
  // Reading ends at 0 bytes, so a short source shows only in this comparison with the directory's
  // compressed size.
  ok = ok && copied == info.compressed_size;
  unzCloseCurrentFile(unz);
  return zipCloseFileInZipRaw64(zip, info.uncompressed_size, static_cast<uLong>(info.crc)) ==
             ZIP_OK && ok;
}

bool ZipWriter::Close() {
  const bool ok = zipClose(static_cast<zipFile>(zip_), nullptr) == ZIP_OK;
  // Cleared even after a failed close, so that the destructor does not close the handle again.
  zip_ = nullptr;
  return ok;
}

}  // namespace vela_publish
