#include "launcher_core/zip_layout.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

namespace launcher_core {
namespace {

constexpr uint64_t kLocalHeaderSize = 30;
// How far back from the end the reader looks for the end records: the longest archive comment.
constexpr uint64_t kEndSearchSpan = 0xffff;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr const char* kEndSignature = "PK\x05\x06";
constexpr const char* kZip64LocatorSignature = "PK\x06\x07";
constexpr const char* kZip64EndSignature = "PK\x06\x06";

// From an entry's local header to the end of its stored data.
struct Span {
  uint64_t begin;
  uint64_t end;
};

uint64_t Little(const std::string& bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// count bytes at offset; false when the file holds fewer.
bool ReadAt(std::ifstream& in, uint64_t offset, size_t count, std::string* out) {
  out->assign(count, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(&(*out)[0], static_cast<std::streamsize>(count));
  return in && static_cast<size_t>(in.gcount()) == count;
}

// The reader's search: the signature nearest the end of tail (which ends the file). The reader
// takes a find at file offset 0 for "none", and so does this: 0 means none.
uint64_t FindNearEnd(const std::string& tail, uint64_t tail_offset, const char* signature) {
  if (tail.size() < 4) return 0;
  for (size_t i = tail.size() - 3; i-- > 0;)
    if (tail.compare(i, 4, signature, 4) == 0) return tail_offset + i;
  return 0;
}

// The zip64 end record's offset as the reader finds it: named by a locator for disk 0 of 1, and
// carrying its signature; 0 when there is none (the reader then takes the plain end record).
uint64_t FindZip64End(std::ifstream& in, const std::string& tail, uint64_t tail_offset) {
  const uint64_t locator = FindNearEnd(tail, tail_offset, kZip64LocatorSignature);
  std::string record;
  if (locator == 0 || !ReadAt(in, locator, kZip64LocatorSize, &record)) return 0;
  if (Little(record, 4, 4) != 0 || Little(record, 16, 4) != 1) return 0;
  const uint64_t at = Little(record, 8, 8);
  if (!ReadAt(in, at, 4, &record) || record.compare(0, 4, kZip64EndSignature, 4) != 0) return 0;
  return at;
}

// Where the central directory begins in the file, as the reader placed it: the end record it
// took less the directory's size (whatever bytes stand before the archive included).
bool CentralDirectoryStart(const std::string& path, uint64_t* start) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end <= 0) return false;
  const uint64_t size = static_cast<uint64_t>(end);
  const uint64_t span = std::min(size, kEndSearchSpan);
  std::string tail;
  if (!ReadAt(in, size - span, static_cast<size_t>(span), &tail)) return false;
  std::string record;
  uint64_t record_at = FindZip64End(in, tail, size - span);
  uint64_t directory_size = 0;
  if (record_at != 0) {
    if (!ReadAt(in, record_at, kZip64EndRecordSize, &record)) return false;
    directory_size = Little(record, 40, 8);
  } else {
    record_at = FindNearEnd(tail, size - span, kEndSignature);
    if (record_at == 0 || !ReadAt(in, record_at, kEndRecordSize, &record)) return false;
    directory_size = Little(record, 12, 4);
  }
  if (directory_size > record_at) return false;
  *start = record_at - directory_size;
  return true;
}

// The current entry's span. Its header is opened raw, so nothing is inflated; the local header's
// name has the central one's length (the reader checks that), its extra field a length of its own.
bool CurrentSpan(unzFile zip, Span* span) {
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
      unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK)
    return false;
  const uint64_t data = unzGetCurrentFileZStreamPos64(zip);
  const int extra = unzGetLocalExtrafield(zip, nullptr, 0);
  unzCloseCurrentFile(zip);
  if (extra < 0) return false;
  const uint64_t header = kLocalHeaderSize + info.size_filename + static_cast<uint64_t>(extra);
  if (data < header || __builtin_add_overflow(data, info.compressed_size, &span->end))
    return false;
  span->begin = data - header;
  return true;
}

}  // namespace

bool EntriesLieApart(unzFile zip, const std::string& path) {
  unz_global_info64 global;
  uint64_t directory = 0;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK || !CentralDirectoryStart(path, &directory))
    return false;
  if (global.number_entry == 0) return true;
  std::vector<Span> spans;
  bool ok = unzGoToFirstFile(zip) == UNZ_OK;
  for (uint64_t index = 0; ok && index < global.number_entry; ++index) {
    Span span;
    ok = (index == 0 || unzGoToNextFile(zip) == UNZ_OK) && CurrentSpan(zip, &span);
    if (ok) spans.push_back(span);
  }
  unzGoToFirstFile(zip);
  if (!ok) return false;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  uint64_t reached = 0;
  for (const Span& span : spans) {
    if (span.begin < reached) return false;
    reached = span.end;
  }
  return reached <= directory;
}

}  // namespace launcher_core
