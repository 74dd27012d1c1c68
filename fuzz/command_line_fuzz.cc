// Command-line splitting on arbitrary text, and joining any list back to the same elements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kd_common/command_line.h"

namespace {

// Bytes from 0x80 up stand for characters beyond Latin-1, so wide text outside ASCII is hit.
std::wstring Widen(const uint8_t* data, size_t size) {
  std::wstring text;
  for (size_t i = 0; i < size; ++i) {
    text += data[i] < 0x80 ? static_cast<wchar_t>(data[i])
                           : static_cast<wchar_t>(0x4E00 + data[i]);
  }
  return text;
}

// What element 0 must be for the round trip: no quote, or standing bare.
bool ProgramQualifies(const std::wstring& program) {
  if (program.find(L'"') == std::wstring::npos) return true;
  return !program.empty() && program[0] != L'"' &&
         program.find_first_of(L" \t") == std::wstring::npos;
}

void CheckRoundTrip(const std::vector<std::wstring>& args) {
  if (!args.empty() && !ProgramQualifies(args[0])) return;
  if (kd_common::split_command_line(kd_common::join_command_line(args)) != args) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text = Widen(data, size);

  // The input as a command line.
  const std::vector<std::wstring> split = kd_common::split_command_line(text);
  if (text.empty() != split.empty()) std::abort();
  CheckRoundTrip(split);

  // The input as an argument list, elements separated by zero characters.
  std::vector<std::wstring> args;
  size_t start = 0;
  for (size_t zero; (zero = text.find(L'\0', start)) != std::wstring::npos; start = zero + 1)
    args.push_back(text.substr(start, zero - start));
  args.push_back(text.substr(start));
  CheckRoundTrip(args);
  return 0;
}
