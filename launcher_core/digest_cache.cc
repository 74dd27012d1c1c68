#include "launcher_core/digest_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <zlib.h>

#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"

namespace launcher_core {
namespace {

constexpr char kMagic[8] = {'V', 'E', 'L', 'A', 'D', 'G', 'S', 'T'};
constexpr size_t kChecksumSize = 4;
constexpr size_t kDigestSize = 16;
// A path's length field, five 64-bit identity fields and the digest: an entry's fixed part.
constexpr size_t kEntryFixedSize = 4 + 5 * 8 + kDigestSize;
// The room an encoder keeps per path: most installations' paths are shorter.
constexpr size_t kRoomPerPath = 256;
// No native path is longer; a larger length is damage.
constexpr uint32_t kMaxPathBytes = 32768;

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}
void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

std::string Checksum(const char* bytes, size_t count) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  for (size_t done = 0; done < count;) {
    const uInt part = static_cast<uInt>(std::min<size_t>(count - done, 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes + done), part);
    done += part;
  }
  std::string out;
  PutU32(out, static_cast<uint32_t>(crc));
  return out;
}

// Reads little-endian fields from a buffer; every read past its end fails and stays failed.
class Reader {
 public:
  Reader(const char* bytes, size_t count) : bytes_(bytes), left_(count) {}

  bool ok() const { return ok_; }
  size_t left() const { return left_; }

  uint64_t U64(int size = 8) {
    if (!Take(static_cast<size_t>(size))) return 0;
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(bytes_[-size + i]);
    return value;
  }
  uint32_t U32() { return static_cast<uint32_t>(U64(4)); }
  std::string Text() {
    const uint32_t size = U32();
    if (size > kMaxPathBytes || !Take(size)) return std::string();
    return std::string(bytes_ - size, size);
  }
  void Bytes(void* out, size_t size) {
    if (Take(size)) std::memcpy(out, bytes_ - size, size);
  }

 private:
  // Moves past size bytes; bytes_ then points just after them.
  bool Take(size_t size) {
    if (!ok_ || size > left_) return ok_ = false;
    bytes_ += size;
    left_ -= size;
    return true;
  }

  const char* bytes_;
  size_t left_;
  bool ok_ = true;
};

}  // namespace

DigestCacheEncoder::DigestCacheEncoder(const std::string& folder, int64_t stamp_ns,
                                       size_t expected_entries, uint32_t version) {
  out_.reserve(sizeof(kMagic) + 64 + folder.size() +
               std::min<size_t>(expected_entries, kDigestCacheMaxBytes / kEntryFixedSize) *
                   (kEntryFixedSize + kRoomPerPath));
  out_.append(kMagic, sizeof(kMagic));
  PutU32(out_, version);
  PutU64(out_, static_cast<uint64_t>(stamp_ns));
  PutText(out_, folder);
  count_at_ = out_.size();
  PutU64(out_, 0);  // the count, set by Finish
}

void DigestCacheEncoder::Add(const std::string& path, const kd_common::os::FileIdentity& identity,
                             const unsigned char digest[16]) {
  PutText(out_, path);
  PutU64(out_, identity.size);
  PutU64(out_, static_cast<uint64_t>(identity.modified_ns));
  PutU64(out_, static_cast<uint64_t>(identity.changed_ns));
  PutU64(out_, identity.file_id);
  PutU64(out_, identity.device);
  out_.append(reinterpret_cast<const char*>(digest), kDigestSize);
  ++count_;
}

std::string DigestCacheEncoder::Finish() {
  for (int i = 0; i < 8; ++i) out_[count_at_ + i] = static_cast<char>(count_ >> (8 * i));
  out_ += Checksum(out_.data(), out_.size());
  return std::move(out_);
}

std::string EncodeDigestCache(const DigestCacheContent& content, uint32_t version) {
  DigestCacheEncoder encoder(content.folder, content.stamp_ns, content.entries.size(), version);
  for (const CachedDigest& entry : content.entries)
    encoder.Add(entry.path, entry.identity, entry.digest);
  return encoder.Finish();
}

bool DecodeDigestCache(const std::string& bytes, const std::string& folder,
                       DigestCacheContent* out) {
  if (bytes.size() < sizeof(kMagic) + kChecksumSize) return false;
  const size_t body = bytes.size() - kChecksumSize;
  if (bytes.compare(body, kChecksumSize, Checksum(bytes.data(), body)) != 0) return false;
  if (bytes.compare(0, sizeof(kMagic), kMagic, sizeof(kMagic)) != 0) return false;
  Reader in(bytes.data() + sizeof(kMagic), body - sizeof(kMagic));
  if (in.U32() != kDigestCacheVersion) return false;
  out->stamp_ns = static_cast<int64_t>(in.U64());
  out->folder = in.Text();
  if (!in.ok() || out->folder != folder) return false;
  const uint64_t count = in.U64();
  // Checked before reserving: a count the bytes cannot hold is damage, not a reason to allocate.
  if (!in.ok() || count > in.left() / kEntryFixedSize) return false;
  out->entries.assign(static_cast<size_t>(count), CachedDigest());
  for (CachedDigest& entry : out->entries) {
    entry.path = in.Text();
    entry.identity.size = in.U64();
    entry.identity.modified_ns = static_cast<int64_t>(in.U64());
    entry.identity.changed_ns = static_cast<int64_t>(in.U64());
    entry.identity.file_id = in.U64();
    entry.identity.device = in.U64();
    in.Bytes(entry.digest, kDigestSize);
    if (!in.ok()) return false;
  }
  return in.left() == 0;
}

bool ReadDigestCache(const std::string& file, const std::string& folder, DigestCacheContent* out,
                     uint64_t max_bytes) {
  std::string bytes;
  // One byte past the bound tells a file at the bound from a larger one.
  if (kd_common::os::read_file(file, max_bytes + 1, &bytes) != kd_common::os::ReadStatus::kOk ||
      bytes.size() > max_bytes)
    return false;
  return DecodeDigestCache(bytes, folder, out);
}

bool WriteDigestCache(const std::string& file, const std::string& bytes) {
  // A launcher killed while writing leaves its temp file beside the cache; one check clears it.
  kd_common::os::remove_abandoned_temp_files(file);
  if (bytes.size() <= kDigestCacheMaxBytes &&
      kd_common::os::replace_file(file, bytes.data(), bytes.size()))
    return true;
  // An old cache stays valid entry by entry, but would keep files of earlier releases forever.
  std::error_code ignored;
  std::filesystem::remove(kd_common::os::filesystem_path(file), ignored);
  return false;
}

bool IsRacy(const kd_common::os::FileIdentity& identity, int64_t stamp_ns) {
  // A stamp no clock gives (a crafted file) trusts nothing rather than overflowing.
  if (stamp_ns < INT64_MIN + kRacyWindowNs) return true;
  const int64_t trusted_before = stamp_ns - kRacyWindowNs;
  return identity.modified_ns >= trusted_before || identity.changed_ns >= trusted_before;
}

DigestCacheIndex::DigestCacheIndex(const DigestCacheContent& content) : content_(content) {
  by_path_.reserve(content.entries.size());
  for (size_t i = 0; i < content.entries.size(); ++i)
    by_path_.emplace(std::string_view(content.entries[i].path), i);
}

const CachedDigest* DigestCacheIndex::Find(const std::string& path,
                                           const kd_common::os::FileIdentity& identity) const {
  const auto found = by_path_.find(std::string_view(path));
  if (found == by_path_.end()) return nullptr;
  const CachedDigest& entry = content_.entries[found->second];
  if (entry.identity != identity || IsRacy(entry.identity, content_.stamp_ns)) return nullptr;
  return &entry;
}

}  // namespace launcher_core
