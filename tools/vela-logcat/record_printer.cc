#include "record_printer.h"

#include <algorithm>
#include <climits>

#include "escape.h"
#include "kd_common/other/log_format.h"

namespace vela_logcat {
namespace {

namespace log_format = kd_common::log_format;

// The shortest header there is ("[][ALL][YYYY/MM/DD hh:mm:ss.mmm][tid      0][][][0]"): a
// scrambled line's first half is never shorter than twice this.
constexpr size_t kShortestHeader = 51;

bool all_hex(const std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether text has the scrambled form: one "-" between a header-long and a second run of
// hexadecimal digits. Such a line is no clear message's continuation, whether it decodes or not.
bool looks_scrambled(const std::string& text) {
  const size_t dash = text.find('-');
  return dash != std::string::npos && dash >= 2 * kShortestHeader && dash % 2 == 0 &&
         text.find('-', dash + 1) == std::string::npos && all_hex(text, 0, dash) &&
         all_hex(text, dash + 1, text.size());
}

// Decodes a scrambled line. A line the reader cut (`dropped` bytes not read) gives the message's
// beginning and, in *lost, how many of its bytes are missing.
bool decode_scrambled(const std::string& text, uint64_t dropped, const std::string& key,
                      std::string* header, std::string* message, uint64_t* lost) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
  if (!log_format::unscramble(text.substr(0, dash), key, header) ||
      log_format::header_length(*header, true) != header->size())
    return false;
  std::string hex = text.substr(dash + 1);
  *lost = 0;
  if (dropped > 0) {
    // The hexadecimal digits past the cut: a digit pair split by it is lost as a whole.
    const uint64_t missing_digits = dropped + hex.size() % 2;
    hex.resize(hex.size() - hex.size() % 2);
    *lost = missing_digits / 2;
  }
  return log_format::unscramble(hex, key, message);
}

// The end of the first `budget` bytes of text moved back to the start of a UTF-8 character, so
// that a cut does not show half a character as undecodable bytes.
size_t cut_point(const char* text, size_t size, size_t budget) {
  if (size <= budget) return size;
  size_t cut = budget;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back)
    --cut;
  return cut;
}

}  // namespace

RecordPrinter::RecordPrinter(const Options& options, Output* out) : options_(options), out_(out) {}

void RecordPrinter::Take(const Line& line) {
  ++counts_.lines;
  std::string text = line.text;
  if (line.dropped == 0 && !text.empty() && text.back() == '\r') text.pop_back();

  const size_t header_end = log_format::header_length(text, false);
  if (header_end != std::string::npos) {
    StartRecord(Open::kClear, text.substr(0, header_end));
    PrintPiece(text.data(), text.size(), false, line.dropped);
    return;
  }
  std::string header;
  std::string message;
  uint64_t lost = 0;
  if (decode_scrambled(text, line.dropped, options_.key, &header, &message, &lost)) {
    StartRecord(Open::kScrambled, header);
    PrintScrambled(header, message, lost);
    return;
  }
  if (open_ == Open::kClear && !looks_scrambled(text)) {
    PrintPiece(text.data(), text.size(), true, line.dropped);
    return;
  }
  CloseRecord();
  PrintUndecodable(line);
}

void RecordPrinter::End() { CloseRecord(); }

void RecordPrinter::StartRecord(Open kind, const std::string& header) {
  CloseRecord();
  ++counts_.records;
  open_ = kind;
  HeaderFields fields;
  shown_ = read_header_fields(header, &fields) && Wanted(fields);
}

void RecordPrinter::CloseRecord() {
  if (open_ != Open::kNone && shown_ && left_out_ > 0) {
    ++counts_.cut;
    out_->buffer()->append("?? record cut after " + std::to_string(printed_) +
                           " bytes: " + std::to_string(left_out_) + " more not shown\n");
  }
  open_ = Open::kNone;
  shown_ = false;
  printed_ = 0;
  left_out_ = 0;
}

void RecordPrinter::PrintPiece(const char* text, size_t size, bool continuation, uint64_t lost) {
  if (!shown_) return;
  // The record's bytes are its header, a blank and its message: a continuation line's break
  // is one of them.
  const size_t cost = size + (continuation ? 1 : 0);
  if (printed_ >= kMaxRecordBytes) {
    left_out_ += cost + lost;
    return;
  }
  if (continuation) ++printed_;
  const size_t kept = cut_point(text, size, kMaxRecordBytes - printed_);
  printed_ += kept;
  left_out_ += size - kept + lost;
  append_escaped(text, kept, out_->buffer());
  out_->buffer()->push_back('\n');
  out_->FlushIfFull();
}

// The message's line feeds become continuation lines, as in the clear form (where a "\r"
// before a line feed is part of the line end).
void RecordPrinter::PrintScrambled(const std::string& header, const std::string& message,
                                   uint64_t lost) {
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t newline = message.find('\n', start);
    size_t end = newline == std::string::npos ? message.size() : newline;
    if (newline != std::string::npos && end > start && message[end - 1] == '\r') --end;
    const uint64_t lost_here = newline == std::string::npos ? lost : 0;
    if (first) {
      const std::string line = header + " " + message.substr(start, end - start);
      PrintPiece(line.data(), line.size(), false, lost_here);
    } else {
      PrintPiece(message.data() + start, end - start, true, lost_here);
    }
    if (newline == std::string::npos) return;
    start = newline + 1;
  }
}

void RecordPrinter::PrintUndecodable(const Line& line) {
  ++counts_.undecodable;
  std::string text = line.text;
  if (line.dropped == 0 && !text.empty() && text.back() == '\r') text.pop_back();
  std::string* out = out_->buffer();
  out->append("?? undecodable line " + std::to_string(counts_.lines) + ": ");
  const size_t kept = cut_point(text.data(), text.size(), kMaxRecordBytes);
  append_escaped(text.data(), kept, out);
  const uint64_t left_out = text.size() - kept + line.dropped;
  if (left_out > 0) out->append(" ?? cut: " + std::to_string(left_out) + " more bytes not shown");
  out->push_back('\n');
  out_->FlushIfFull();
}

bool RecordPrinter::Wanted(const HeaderFields& fields) const {
  const Filters& filters = options_.filters;
  if (filters.by_threshold) {
    int32_t number = 0;
    // NO_LEVEL has no rank: only the lowest threshold lets it through.
    const bool ranked = level_number(fields.level, &number);
    if (ranked ? number < filters.threshold : filters.threshold != INT32_MIN) return false;
  } else if (!filters.levels.empty() && filters.levels.count(fields.level) == 0) {
    return false;
  }
  if (!filters.processes.empty() && filters.processes.count(fields.name) == 0) return false;
  if (!filters.threads.empty() && filters.threads.count(fields.thread) == 0) return false;
  return true;
}

}  // namespace vela_logcat
