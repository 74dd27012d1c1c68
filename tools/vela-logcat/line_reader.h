// Lines of a file that may still be growing, each cut at a bound so that no line, however long,
// takes more memory than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kd_common/os/file_stream.h"

namespace vela_logcat {

struct Line {
  std::string text;      // without its "\n"; at most the reader's bound
  uint64_t dropped = 0;  // bytes of the line past the bound, read and thrown away
};

class LineReader {
 public:
  explicit LineReader(size_t max_line);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens the file from its start. False when it is no readable regular file.
  bool Open(const std::string& path);

  enum class Result {
    kLine,   // *line holds the next line
    kEnd,    // nothing more for now: the end of the file, or a last line without its "\n"
    kError,  // the file could not be read
  };
  // The next whole line. At the end a partial last line is kept for later, when more of it may
  // be written; TakePartial hands it out when no more will come.
  Result Next(Line* line);
  // The partial last line, if any (false when there is none); the reader then stands at a line
  // start again.
  bool TakePartial(Line* line);
  // Whether the file is now shorter than what was read (it was cut or replaced).
  bool Shrunk() const;

 private:
  size_t max_line_;
  kd_common::os::FileStream file_;
  std::vector<char> chunk_;
  size_t chunk_pos_ = 0;
  size_t chunk_size_ = 0;
  Line partial_;         // the line being gathered
  bool ends_in_cr_ = false;  // the last byte of partial_, kept or dropped, is "\r"
  uint64_t offset_ = 0;  // bytes read from the file so far
};

}  // namespace vela_logcat
