/*
 * Splits a file into lines from fixed-size chunks, gathering the current line in partial_ so that
 * it survives chunk borders and the present end of the file. Open must succeed before Next; after
 * kEnd a caller may call Next again for text added since, or TakePartial to close the last line.
 */
#include "line_reader.h"

#include <algorithm>
#include <cstring>

namespace vela_logcat {
namespace {

constexpr size_t kChunk = size_t{1} << 16;

}  // namespace

LineReader::LineReader(size_t max_line) : max_line_(max_line), chunk_(kChunk) {}

bool LineReader::Open(const std::string& path) {
  chunk_pos_ = chunk_size_ = 0;
  partial_ = Line();
  ends_in_cr_ = false;
  offset_ = 0;
  return file_.Open(path, true);
}

LineReader::Result LineReader::Next(Line* line) {
  for (;;) {
    if (chunk_pos_ == chunk_size_) {
      const int64_t got = file_.Read(chunk_.data(), chunk_.size());
      if (got < 0) return Result::kError;
      if (got == 0) return Result::kEnd;
      chunk_pos_ = 0;
      chunk_size_ = static_cast<size_t>(got);
      offset_ += static_cast<uint64_t>(got);
    }
    const char* start = chunk_.data() + chunk_pos_;
    const size_t available = chunk_size_ - chunk_pos_;
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', available));
    const size_t length = newline ? static_cast<size_t>(newline - start) : available;
    // Cannot underflow, as the text is never grown past max_line_. With a bound of 4, "abcdef"
    // keeps "abcd" and counts 2 as dropped.
    const size_t room = max_line_ - partial_.text.size();
    const size_t kept = std::min(room, length);
    partial_.text.append(start, kept);
    partial_.dropped += length - kept;
    // A newline that opens a chunk has length 0; the flag set by the chunk before must then stand.
    if (length > 0) ends_in_cr_ = start[length - 1] == '\r';
    chunk_pos_ += newline ? length + 1 : length;
    if (newline) {
      // The "\r" of a CRLF line end is no byte of the line: past the bound it is not counted
      // as left out (within it, the printer takes it off).
      if (partial_.dropped > 0 && ends_in_cr_) --partial_.dropped;
      ends_in_cr_ = false;
      *line = std::move(partial_);
      // A moved-from Line still holds its dropped count, so it has to be reset.
      partial_ = Line();
      return Result::kLine;
    }
  }
}

bool LineReader::TakePartial(Line* line) {
  if (partial_.text.empty() && partial_.dropped == 0) return false;
  *line = std::move(partial_);
  partial_ = Line();
  ends_in_cr_ = false;
  return true;
}

bool LineReader::Shrunk() const {
  const int64_t size = file_.Size();
  return size >= 0 && static_cast<uint64_t>(size) < offset_;
}

}  // namespace vela_logcat
