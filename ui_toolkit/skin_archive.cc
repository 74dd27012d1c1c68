/*
 * Reads entries by name from a ZIP archive held in memory, using minizip. The ways to open one,
 * from a file, memory or a resource, all end in Open, which gives minizip callbacks over the bytes
 * and then has Index record where each entry starts. Read looks the name up there, jumps to the
 * entry, checks its sizes and inflates it in chunks. Reads share the one zip_ handle and its
 * current entry, so they must not overlap.
 */
#include "ui_toolkit/skin_archive.h"

#include <unzip.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "kd_common/os/resource.h"

namespace ui {

// The archive's bytes: either owned (read from a file) or borrowed.
struct SkinArchive::Source {
  // Empty when the bytes are borrowed; data then points into the caller's memory.
  std::string owned;
  const unsigned char* data = nullptr;
  size_t size = 0;
};

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxEntryName = 255;  // minizip's locate buffer holds 256 bytes

// One open stream over the source; minizip opens it once per archive.
struct Cursor {
  const unsigned char* data = nullptr;
  size_t size = 0;
  // ReadCursor and SeekCursor keep this at or below size, so size - at cannot wrap around.
  size_t at = 0;
};

voidpf ZCALLBACK OpenCursor(voidpf opaque, const void* /*name*/, int mode) {
  // Modes other than plain reading are refused, as the source cannot be written.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  // The stream gets its own copy because the template is a local of Open, gone once Open returns.
  // The other callbacks must go on ignoring their opaque argument for the same reason.
  return new Cursor(*static_cast<Cursor*>(opaque));
}

uLong ZCALLBACK ReadCursor(voidpf, voidpf stream, void* buffer, uLong count) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  // Near the end the read is short: with 10 bytes left, a request for 64 returns 10.
  const size_t n = std::min<size_t>(count, cursor->size - cursor->at);
  if (n > 0) std::memcpy(buffer, cursor->data + cursor->at, n);
  cursor->at += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK WriteCursor(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK TellCursor(voidpf, voidpf stream) { return static_cast<Cursor*>(stream)->at; }

long ZCALLBACK SeekCursor(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  Cursor* cursor = static_cast<Cursor*>(stream);
  uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = cursor->at;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = cursor->size;
  // Testing offset alone first keeps base + offset from overflowing. In a source of 100 bytes at
  // position 90, a relative seek of 20 fails and leaves the position as it was.
  if (offset > cursor->size || base + offset > cursor->size) return -1;
  cursor->at = static_cast<size_t>(base + offset);
  return 0;
}

int ZCALLBACK CloseCursor(voidpf, voidpf stream) {
  delete static_cast<Cursor*>(stream);
  return 0;
}

// Memory has no error state of its own; a short read shows in ReadCursor's count.
int ZCALLBACK CursorError(voidpf, voidpf) { return 0; }

bool SizesAcceptable(const unz_file_info64& info, uint64_t max_bytes) {
  if (info.uncompressed_size > max_bytes) return false;
  // Dividing avoids the overflow that multiplying the stored size could bring. An entry of 2 MiB
  // needs at least 2097152 / 100 = 20971 stored bytes to pass.
  return info.uncompressed_size <= kMinRatioCheckedBytes ||
         info.uncompressed_size / kMaxSkinEntryRatio <= info.compressed_size;
}

}  // namespace

SkinArchive::SkinArchive(std::unique_ptr<Source> source, void* zip)
    : source_(std::move(source)), zip_(zip) {}

// The handle is closed before the members are destroyed, so the bytes in source_ are still there
// while minizip shuts down.
SkinArchive::~SkinArchive() { unzClose(static_cast<unzFile>(zip_)); }

std::shared_ptr<SkinArchive> SkinArchive::Open(std::unique_ptr<Source> source,
                                               std::string* error) {
  // OpenFile has checked this before reading; for memory and resources this is the only check of
  // the size.
  if (source->size > kMaxSkinArchiveBytes) {
    *error = "archive larger than 16 MiB";
    return nullptr;
  }
  // The template cursor; minizip copies it through OpenCursor and reads through the copy.
  Cursor origin;
  origin.data = source->data;
  origin.size = source->size;
  zlib_filefunc64_def functions;
  functions.zopen64_file = OpenCursor;
  functions.zread_file = ReadCursor;
  functions.zwrite_file = WriteCursor;
  functions.ztell64_file = TellCursor;
  functions.zseek64_file = SeekCursor;
  functions.zclose_file = CloseCursor;
  functions.zerror_file = CursorError;
  functions.opaque = &origin;
  unzFile zip = unzOpen2_64("skin", &functions);
  if (zip == nullptr) {
    *error = "not a ZIP archive";
    return nullptr;
  }
  // From here the archive owns the handle, so a failed Index closes it through the destructor.
  // Moving source does not move the bytes, and the cursor's pointer stays good.
  std::shared_ptr<SkinArchive> archive(new SkinArchive(std::move(source), zip));
  if (!archive->Index(error)) return nullptr;
  return archive;
}

bool SkinArchive::Index(std::string* error) {
  unzFile zip = static_cast<unzFile>(zip_);
  // One byte more than the longest name, for the terminating zero.
  char name[kMaxEntryName + 1];
  for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
    // Tested before adding, so 4096 indexed names are accepted and one more entry fails the whole
    // archive.
    if (rc != UNZ_OK || index_.size() >= kMaxSkinEntries) {
      *error = rc != UNZ_OK ? "unreadable ZIP directory" : "more than 4096 entries";
      return false;
    }
    unz_file_info64 info;
    unz64_file_pos position;
    // Names too long to look up are left out, as Read refuses them anyway.
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) !=
            UNZ_OK ||
        info.size_filename > kMaxEntryName || unzGetFilePos64(zip, &position) != UNZ_OK) {
      continue;
    }
    // emplace keeps the first of several entries with the same name.
    index_.emplace(std::string(name, info.size_filename),
                   Position{position.pos_in_zip_directory, position.num_of_file});
  }
  return true;
}

std::shared_ptr<SkinArchive> SkinArchive::OpenFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = "cannot open " + path;
    return nullptr;
  }
  // The stream was opened at its end, so this is the file's length, known before any memory is
  // taken.
  const std::streamoff length = in.tellg();
  if (length < 0 || static_cast<uint64_t>(length) > kMaxSkinArchiveBytes) {
    *error = "archive larger than 16 MiB: " + path;
    return nullptr;
  }
  auto source = std::make_unique<Source>();
  source->owned.resize(static_cast<size_t>(length));
  in.seekg(0);
  if (!in.read(&source->owned[0], length)) {
    *error = "cannot read " + path;
    return nullptr;
  }
  // Taken only after resize, which may move the buffer. Source already sits on the heap, so
  // passing on the unique_ptr leaves even a short string where it is.
  source->data = reinterpret_cast<const unsigned char*>(source->owned.data());
  source->size = source->owned.size();
  std::shared_ptr<SkinArchive> archive = Open(std::move(source), error);
  // Open does not know the path, so its messages get it here.
  if (!archive) *error += ": " + path;
  return archive;
}

std::shared_ptr<SkinArchive> SkinArchive::OpenMemory(const void* data, size_t size,
                                                     std::string* error) {
  auto source = std::make_unique<Source>();
  source->data = static_cast<const unsigned char*>(data);
  // Null data counts as empty, whatever size says.
  source->size = data == nullptr ? 0 : size;
  return Open(std::move(source), error);
}

std::shared_ptr<SkinArchive> SkinArchive::OpenResource(const char* type, int id,
                                                       std::string* error) {
  const kd_common::os::ResourceBytes bytes = kd_common::os::find_resource(type, id);
  if (bytes.data == nullptr) {
    *error = std::string("no resource ") + type + " " + std::to_string(id);
    return nullptr;
  }
  return OpenMemory(bytes.data, bytes.size, error);
}

bool SkinArchive::Read(const std::string& name, std::string* bytes, uint64_t max_bytes) const {
  unzFile zip = static_cast<unzFile>(zip_);
  // minizip's names are C strings of limited length, so a name that is empty, too long or holds a
  // zero byte is refused before the lookup.
  if (name.empty() || name.size() > kMaxEntryName || name.find('\0') != std::string::npos)
    return false;
  const auto found = index_.find(name);
  if (found == index_.end()) return false;
  unz64_file_pos position{found->second.directory_offset, found->second.entry_number};
  if (unzGoToFilePos64(zip, &position) != UNZ_OK) return false;
  unz_file_info64 info;
  // A caller can lower the limit through max_bytes but not raise it above kMaxSkinEntryBytes.
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      !SizesAcceptable(info, std::min(max_bytes, kMaxSkinEntryBytes)))
    return false;
  if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
  std::string data;
  // Comes after the size check, which bounds how much a header can make this reserve.
  data.reserve(static_cast<size_t>(info.uncompressed_size));
  char chunk[kReadChunk];
  bool ok = true;
  while (true) {
    const int n = unzReadCurrentFile(zip, chunk, sizeof(chunk));
    // Negative means a read or inflate error; 0 is the normal end of the entry.
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(chunk, static_cast<size_t>(n));
    // A header that understates the size must not let the entry grow without bound.
    if (data.size() > info.uncompressed_size) {
      ok = false;
      break;
    }
  }
  // The CRC is compared when the whole entry was read; a mismatch shows here.
  if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
  // An entry that ends short of its stated size fails too. bytes is assigned only after this, so a
  // failed read leaves the caller's string as it was.
  if (!ok || data.size() != info.uncompressed_size) return false;
  *bytes = std::move(data);
  return true;
}

}  // namespace ui
