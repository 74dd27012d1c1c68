// The resume argument that the updater copy gets as its command line's first element, through
// CoreWrapper's public SetArguments and ParseCmd. Each input is tried twice: as the argument
// itself (with a zero byte starting a further element, where an auto-login token may stand)
// and as the plain text, enciphered with the data key as the launcher would, so the JSON reader
// is reached. It must never crash, and a resumed state must survive the launcher's own
// BuildResumeArgument and a second ParseCmd unchanged. Texts that are not UTF-8 are let off the
// last rule: the JSON writer replaces their bytes (known, and reported apart).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"

namespace {

struct Resumed {
  int32_t mode;
  std::string list_url;
  std::string content;
  int32_t gray;
  int32_t update_type;

  bool operator==(const Resumed& other) const {
    return mode == other.mode && list_url == other.list_url && content == other.content &&
           gray == other.gray && update_type == other.update_type;
  }
};

bool IsUtf8(const std::string& text) {
  return text.empty() || !kd_common::utf8_to_wide(text).empty();
}

CoreWrapper& Prepared() {
  static CoreWrapper* const core = [] {
    auto* made = new CoreWrapper;
    const std::string install = fuzz::FreshFolder("resume_argument/install");
    fuzz::Check(made->InitConfig("{\"version\":1820,\"base_channel\":\"360_4tarn\"}",
                                 kd_common::ansi_to_wide(install + "/velalauncher.exe")));
    return made;
  }();
  return *core;
}

Resumed Parse(CoreWrapper& core, std::vector<std::wstring> arguments) {
  core.start_mode = CoreWrapper::MODE_NORMAL;
  core.update_type = 0;
  core.SetArguments(std::move(arguments));
  core.ParseCmd();
  return {core.start_mode, core.update_list_url(), core.GetUpdateContent(),
          core.is_gray_update(), core.update_type};
}

void Try(CoreWrapper& core, const std::vector<std::wstring>& arguments) {
  const Resumed first = Parse(core, arguments);
  fuzz::Check(first.mode == CoreWrapper::MODE_NORMAL || first.mode == CoreWrapper::MODE_RESUMED);
  if (first.mode != CoreWrapper::MODE_RESUMED) return;
  const std::wstring again = core.BuildResumeArgument();
  const Resumed second = Parse(core, {again});
  if (IsUtf8(first.list_url) && IsUtf8(first.content)) {
    fuzz::Check(second == first);
  } else {
    fuzz::Check(second.mode == first.mode && second.gray == first.gray &&
                second.update_type == first.update_type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CoreWrapper& core = Prepared();
  const std::string text = fuzz::Text(data, size);

  std::vector<std::wstring> arguments;
  size_t start = 0;
  for (size_t zero; (zero = text.find('\0', start)) != std::string::npos; start = zero + 1)
    arguments.push_back(kd_common::ansi_to_wide(text.substr(start, zero - start)));
  arguments.push_back(kd_common::ansi_to_wide(text.substr(start)));
  Try(core, arguments);

  const std::string& key = kd_common::ServiceEnvironment::Instance().data_key();
  Try(core, {kd_common::ansi_to_wide(
                kd_common::EncryptToHex(text.data(), text.size(), key.data(), key.size()))});
  return 0;
}
