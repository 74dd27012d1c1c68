#include "zip_writer.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace vela_publish {

namespace {

constexpr int kMadeByUnix = (3 << 8) | 20;  // host Unix, format 2.0
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kRegularFile = 0100000;
constexpr uint64_t kZip64Threshold = 0xffffffffULL;

// A fixed date keeps packages of the same files byte-identical.
zip_fileinfo EntryInfo(const std::string& path) {
  zip_fileinfo info{};
  info.tmz_date.tm_year = 2024;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  const unsigned long mode = ec ? 0644 : static_cast<unsigned long>(perms) & 07777;
  info.external_fa = (kRegularFile | mode) << 16;
  return info;
}

bool HasNonAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
  }
  return false;
}

bool AddFile(zipFile zip, const std::string& path, const std::string& name) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) return false;
  const zip_fileinfo info = EntryInfo(path);
  const int opened = zipOpenNewFileInZip4_64(
      zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
      0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix,
      HasNonAscii(name) ? kUtf8NameFlag : 0, size >= kZip64Threshold ? 1 : 0);
  if (opened != ZIP_OK) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) ok = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
  }
  ok = ok && !in.bad();
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

bool WriteZip(const std::string& archive,
              const std::vector<std::pair<std::string, std::string>>& files, std::string& error) {
  zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    error = "cannot create " + archive;
    return false;
  }
  bool ok = true;
  for (const auto& file : files) {
    if (!AddFile(zip, file.first, file.second)) {
      error = "cannot add " + file.first + " to " + archive;
      ok = false;
      break;
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    error = "cannot finish " + archive;
    ok = false;
  }
  return ok;
}

}  // namespace vela_publish
