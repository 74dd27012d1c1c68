// The command-line rules of CommandLineToArgvW.
#include "kd_common/command_line.h"

#include <algorithm>

namespace kd_common {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Element 0: up to the closing quote when it starts with one, else up to the first blank.
// Backslashes are part of the path there. Returns where the remaining arguments begin.
size_t SplitProgram(const std::wstring& line, std::wstring* program) {
  size_t i = 0;
  if (line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    const size_t end = close == std::wstring::npos ? line.size() : close;
    *program = line.substr(1, end - 1);
    i = close == std::wstring::npos ? end : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) ++i;
    *program = line.substr(0, i);
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

// Backslashes count only in front of a quote: 2n of them give n and leave the quote to open or
// close a quoted part, 2n+1 give n and a literal quote.
void SplitArguments(const std::wstring& line, size_t i, std::vector<std::wstring>* args) {
  std::wstring current;
  bool started = false;
  bool quoted = false;
  while (i < line.size()) {
    const wchar_t c = line[i];
    if (IsBlank(c) && !quoted) {
      if (started) args->push_back(current);
      current.clear();
      started = false;
      ++i;
      continue;
    }
    started = true;
    if (c == L'\\') {
      size_t end = i;
      while (end < line.size() && line[end] == L'\\') ++end;
      const size_t count = end - i;
      if (end < line.size() && line[end] == L'"') {
        current.append(count / 2, L'\\');
        if (count % 2 == 1) {
          current += L'"';
          ++end;
        }
      } else {
        current.append(count, L'\\');
      }
      i = end;
    } else if (c == L'"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
        // "" inside quotes: a literal quote that also ends the quoted part. (The C run time
        // since 2008 stays quoted; the system's splitter, which we follow, does not.)
        current += L'"';
        quoted = false;
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
    } else {
      current += c;
      ++i;
    }
  }
  if (started) args->push_back(current);
}

// Element 0 is read without escapes, so it can carry a quote only when it is written bare:
// not empty, no blanks, not starting with a quote.
bool ProgramFitsBare(const std::wstring& program) {
  return !program.empty() && program[0] != L'"' &&
         program.find_first_of(L" \t") == std::wstring::npos;
}

std::wstring JoinProgram(const std::wstring& program) {
  if (ProgramFitsBare(program)) return program;
  std::wstring text = program;
  text.erase(std::remove(text.begin(), text.end(), L'"'), text.end());
  return L"\"" + text + L"\"";
}

std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring text = L"\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      text.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
      break;
    }
    if (arg[i] == L'"') {
      text.append(backslashes * 2 + 1, L'\\');
    } else {
      text.append(backslashes, L'\\');
    }
    text += arg[i];
  }
  return text + L"\"";
}

}  // namespace

std::vector<std::wstring> split_command_line(const std::wstring& command_line) {
  std::vector<std::wstring> args;
  if (command_line.empty()) return args;
  std::wstring program;
  const size_t rest = SplitProgram(command_line, &program);
  args.push_back(program);
  SplitArguments(command_line, rest, &args);
  return args;
}

std::wstring join_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += L' ';
    line += i == 0 ? JoinProgram(args[0]) : QuoteArgument(args[i]);
  }
  return line;
}

}  // namespace kd_common
