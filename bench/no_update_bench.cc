// The baseline side of the no-update benchmark (see no_update_bench.sh), which times both
// sides from outside with measure.py:
//
//   no_update_bench curl-command SERVICE_BASE
//       prints, one argument a line, a curl command making the launcher's three requests (same
//       signed headers, with a fresh timestamp, same URLs, each on a connection of its own)
//   no_update_bench client-argument
//       prints the argument the launcher hands the client stand-in today ("--data=...")
#include <cstdio>
#include <string>
#include <vector>

#include "kd_common/build_settings.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/os/local_time.h"
#include "kd_common/text.h"

namespace {

constexpr char kChannelPath[] = "qx-assist/channelPackageConf/getChannelPackageConf";
constexpr char kVersionPath[] = "qx-version/version/upgrade";
constexpr int kVersion = 1820;
constexpr int kPlatform = 3;

// What the launcher hands the client: "--data=" and the enciphered client data of today.
std::string ClientArgument() {
  const kd_common::os::LocalTime now = kd_common::os::local_time_now();
  const std::string token_text = std::string(kd_common::build_settings::kTokenWord) + "_" +
                                 std::to_string(now.year) + "_" + std::to_string(now.month) +
                                 "_" + std::to_string(now.day);
  const std::string plain = "{\"base_channel\":\"360_4tarn\",\"flag\":\"" +
                            kd_common::md5_text_hex(token_text.c_str()) +
                            "\",\"version\":1820}\n";
  const std::string key = kd_common::build_settings::kDataKey;
  return "--data=" + kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size());
}

// The lines of a header block (CR LF separated), as the HTTP layer sends them.
std::vector<std::string> HeaderLines(const std::string& block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find_first_of("\r\n", start);
    if (end == std::string::npos) end = block.size();
    if (end > start) lines.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// One curl process, three transfers separated by --next, each with the launcher's headers and,
// like the launcher's requests, on a connection of its own (a reused one waits on the server's
// delayed acknowledgement, which would only slow the baseline down).
std::vector<std::string> CurlCommand(const std::string& base) {
  std::vector<std::string> argv = {"/usr/bin/curl"};
  auto add = [&](const std::string& url, const std::vector<std::string>& headers) {
    if (argv.size() > 1) argv.push_back("--next");
    argv.insert(argv.end(), {"-s", "-o", "/dev/null"});
    for (const std::string& header : headers) argv.insert(argv.end(), {"-H", header});
    argv.insert(argv.end(), {"-H", "Connection: close", url});
  };
  const std::vector<std::string> signed_lines =
      HeaderLines(kd_common::ServiceEnvironment::Instance().MakeRequestHeader("0"));
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> lines = signed_lines;
    lines.insert(lines.end(), extra.begin(), extra.end());
    return lines;
  };
  const std::string version = "version:" + std::to_string(kVersion);
  add(base + kChannelPath + "?packageName=360_4tarn", with({version}));
  add(base + kVersionPath + "?channel=360_4tarn",
      with({version, "platform:" + std::to_string(kPlatform)}));
  add(base + "update.xml", {});
  return argv;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "curl-command" && argc == 3) {
    for (const std::string& word : CurlCommand(argv[2])) std::printf("%s\n", word.c_str());
    return 0;
  }
  if (mode == "client-argument" && argc == 2) {
    std::printf("%s\n", ClientArgument().c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: no_update_bench curl-command SERVICE_BASE | client-argument\n");
  return 2;
}
