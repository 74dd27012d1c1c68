// Turns the lines of one day file into records and prints them in clear.
//
// A record starts at a clear header line ("[name][level][stamp][tid][source][function][line] ")
// or at a scrambled line ("HEX-HEX" whose first half decodes to a header under the key). A clear
// message may hold line feeds: the lines after a clear record's first one that start no record
// are its continuation lines. A scrambled message holds its line feeds inside the hexadecimal
// text, so its record is whole on its line; a line after it that starts no record is
// undecodable, as is one that has the scrambled form but does not decode under the key, and a
// line before the file's first record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "header_fields.h"
#include "line_reader.h"
#include "options.h"

namespace vela_logcat {

// The bytes of one record printed at most; the rest is counted and said to be left out.
constexpr size_t kMaxRecordBytes = size_t{1} << 20;
// The bytes of one line kept for reading: a scrambled line carrying a whole record, and room.
constexpr size_t kMaxLineBytes = 2 * kMaxRecordBytes + 4096;

// Standard output gathered into large writes.
class Output {
 public:
  Output() = default;
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::string* buffer() { return &buffer_; }
  void FlushIfFull() {
    if (buffer_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (buffer_.empty()) return;
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    std::fflush(stdout);
    buffer_.clear();
  }

 private:
  static constexpr size_t kFlushAt = size_t{1} << 16;
  std::string buffer_;
};

struct FileCounts {
  uint64_t lines = 0;
  uint64_t records = 0;
  uint64_t undecodable = 0;
  uint64_t cut = 0;  // records printed shortened
};

// One per day file: what a line means depends on the lines of the same file before it.
class RecordPrinter {
 public:
  // Both must outlive the printer.
  RecordPrinter(const Options& options, Output* out);
  RecordPrinter(const RecordPrinter&) = delete;
  RecordPrinter& operator=(const RecordPrinter&) = delete;

  // The file's next line, as the line reader cut it.
  void Take(const Line& line);
  // No more lines will come: ends the open record.
  void End();
  const FileCounts& counts() const { return counts_; }

 private:
  enum class Open { kNone, kClear, kScrambled };

  void StartRecord(Open kind, const std::string& header);
  void CloseRecord();
  // Prints one line of the open record (its first, or a continuation line) within the record's
  // byte budget; `lost` more bytes of the line were never read.
  void PrintPiece(const char* text, size_t size, bool continuation, uint64_t lost);
  void PrintScrambled(const std::string& header, const std::string& message, uint64_t lost);
  void PrintUndecodable(const Line& line);
  bool Wanted(const HeaderFields& fields) const;

  const Options& options_;
  Output* out_;
  FileCounts counts_;
  Open open_ = Open::kNone;
  bool shown_ = false;     // the open record passes the filters
  size_t printed_ = 0;     // bytes of the open record printed
  uint64_t left_out_ = 0;  // bytes of the open record not printed
};

}  // namespace vela_logcat
