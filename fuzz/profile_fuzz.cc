// Initialisation-file reads and writes on arbitrary file contents. Each input is written to one
// file in the scratch folder (in memory where the system offers it: every write is flushed);
// names to look up come from the input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/os/file_io.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"

namespace {

const std::string& FuzzFile() {
  static const std::string path = fuzz::FreshFolder("profile") + "/fuzz.ini";
  return path;
}

std::string ReadBack(const std::string& path) {
  std::string bytes;
  kd_common::os::read_file(path, &bytes);
  return bytes;
}

// The text between the first "[" and the "]" after it, and the text before the first "=" after
// that: likely names of a section and a key of the file.
void PickNames(const std::wstring& text, std::wstring* section, std::wstring* key) {
  *section = L"s";
  *key = L"k";
  const size_t open = text.find(L'[');
  const size_t close = open == std::wstring::npos ? open : text.find(L']', open);
  size_t from = 0;
  if (close != std::wstring::npos) {
    *section = text.substr(open + 1, close - open - 1);
    from = close + 1;
  }
  const size_t equals = text.find(L'=', from);
  if (equals == std::wstring::npos) return;
  const size_t line_start = text.find_last_of(L"\r\n", equals);
  const size_t begin =
      line_start == std::wstring::npos || line_start < from ? from : line_start + 1;
  *key = text.substr(begin, equals - begin);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FuzzFile();
  const std::wstring file = kd_common::ansi_to_wide(path);
  const std::string original(reinterpret_cast<const char*>(data), size);
  if (!kd_common::os::write_file(path, original.data(), original.size())) std::abort();

  std::wstring section, key;
  PickNames(kd_common::ansi_to_wide(original), &section, &key);
  kd_common::profile_read_string(file, section, key, L"def", 1 + size % 300);
  kd_common::profile_read_int(file, section, key, -1);

  // A written value reads back.
  const std::wstring value = L"v" + std::to_wstring(size);
  if (kd_common::profile_write_string(file, section, key, value) &&
      kd_common::profile_read_string(file, section, key, L"", 256) != value) {
    std::abort();
  }

  // A new section goes after everything that was there.
  const std::wstring fresh = L"fuzz new section";
  const std::string before = ReadBack(path);
  const bool absent = kd_common::profile_read_string(file, fresh, L"k", L"absent", 16) == L"absent";
  if (!kd_common::profile_write_string(file, fresh, L"k", L"1")) std::abort();
  if (absent && ReadBack(path).compare(0, before.size(), before) != 0) std::abort();
  if (kd_common::profile_read_int(file, fresh, L"k", 0) != 1) std::abort();

  // A deleted section is gone, however often its name occurs.
  if (!kd_common::profile_delete_section(file, section)) std::abort();
  if (kd_common::profile_read_string(file, section, key, L"gone", 16) != L"gone") std::abort();
  return 0;
}
