// Feeds arbitrary lines to the log reader's decoder (it reads customers' files): it must never
// crash, and a line it calls scrambled must be exactly what the logger would write for the
// clear text it gives back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kd_common/build_settings.h"
#include "kd_common/other/log_format.h"

namespace {

std::string Normalised(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace log_format = kd_common::log_format;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string key = kd_common::build_settings::kLogScrambleKey;
  std::string clear;
  if (log_format::decode_line(line, key, &clear) != log_format::LineKind::kScrambled) return 0;
  const size_t header = log_format::header_length(clear, false);
  if (header == std::string::npos) std::abort();
  const std::string rewritten = log_format::scramble(clear.substr(0, header), key) + "-" +
                                log_format::scramble(clear.substr(header + 1), key);
  if (rewritten != Normalised(line)) std::abort();
  return 0;
}
