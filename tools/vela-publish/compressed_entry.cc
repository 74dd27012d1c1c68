/*
 * Compresses one entry's bytes as they arrive and holds the result until it is asked for. Write
 * passes input through Deflate, which hands each chunk of output to Keep; Finish flushes the rest,
 * and Drain gives everything out and frees it. Keep charges held bytes to one atomic counter
 * shared by all entries, and an entry that would exceed the budget moves to a temp file for good.
 */
#include "compressed_entry.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vela_publish {

namespace {

// Deflated bytes all entries may hold in memory at once; more goes to temp files.
constexpr uint64_t kMemoryBudget = uint64_t{96} << 20;
std::atomic<uint64_t> g_in_memory{0};

constexpr size_t kChunk = 1 << 16;

}  // namespace

CompressedEntry::~CompressedEntry() {
  if (started_) deflateEnd(&stream_);
  Release();
}

void CompressedEntry::Release() {
  // The counter is lowered before the swap, while memory_ still has its size. A second call
  // changes nothing, so the destructor may follow Drain.
  g_in_memory -= memory_.size();
  std::string().swap(memory_);
  if (spill_) std::fclose(spill_);
  spill_ = nullptr;
}

bool CompressedEntry::Keep(const char* data, size_t size) {
  // The bytes are reserved first and given back if they do not fit, so threads adding at once
  // cannot pass the budget together. A spilled entry skips the counter.
  if (!spill_ && g_in_memory.fetch_add(size) + size > kMemoryBudget) {
    g_in_memory -= size;
    spill_ = std::tmpfile();
    if (!spill_) return false;
    const bool moved =
        memory_.empty() || std::fwrite(memory_.data(), 1, memory_.size(), spill_) == memory_.size();
    g_in_memory -= memory_.size();
    std::string().swap(memory_);
    if (!moved) return false;
  }
  if (spill_) return std::fwrite(data, 1, size, spill_) == size;
  memory_.append(data, size);
  return true;
}

bool CompressedEntry::Deflate(int flush) {
  char out[kChunk];
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = sizeof out;
    const int status = deflate(&stream_, flush);
    // Z_BUF_ERROR is no failure here: when output exactly fills the buffer, the loop calls once
    // more and may find nothing left to do.
    if (status == Z_STREAM_ERROR) return false;
    const size_t made = sizeof out - stream_.avail_out;
    if (made > 0 && !Keep(out, made)) return false;
  } while (stream_.avail_out == 0);
  return true;
}

bool CompressedEntry::Write(const char* data, size_t size) {
  if (!started_) {
    if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      return false;
    }
    started_ = true;
    crc_ = static_cast<uint32_t>(crc32(0, nullptr, 0));
  }
  if (size == 0) return true;
  crc_ = static_cast<uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(data),
                                     static_cast<uInt>(size)));
  source_size_ += size;
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_.avail_in = static_cast<uInt>(size);
  return Deflate(Z_NO_FLUSH);
}

bool CompressedEntry::Finish() {
  // An entry without any Write still needs a started stream, so that it ends as a valid empty
  // deflate stream.
  if (!started_ && !Write(nullptr, 0)) return false;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  const bool ok = Deflate(Z_FINISH);
  text_ = stream_.data_type == Z_TEXT;
  deflateEnd(&stream_);
  started_ = false;
  return ok;
}

bool CompressedEntry::Drain(const std::function<bool(const char*, size_t)>& sink) {
  bool ok = true;
  if (spill_) {
    // C requires repositioning between writing and reading the same stream.
    std::rewind(spill_);
    std::vector<char> buffer(kChunk);
    size_t got = 0;
    while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), spill_)) > 0) {
      ok = sink(buffer.data(), got);
    }
    ok = ok && !std::ferror(spill_);
  } else {
    // 150000 bytes go out as pieces of 65536, 65536 and 18928.
    for (size_t at = 0; ok && at < memory_.size(); at += kChunk) {
      ok = sink(memory_.data() + at, std::min(kChunk, memory_.size() - at));
    }
  }
  Release();
  return ok;
}

}  // namespace vela_publish
