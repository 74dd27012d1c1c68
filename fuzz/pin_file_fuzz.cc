// "pin.dat" (the internet-café data beside the launcher), through ServiceEnvironment's public
// Load of a module in the scratch folder. Each input is tried as the file's bytes and as the
// plain JSON, Base64-encoded as the file holds it, so the JSON reader is reached. It must never
// crash; the café product's request header keeps its six lines (a value that would break one
// is refused), and the login name is the document's "name" string whenever the document is a
// JSON object and that string holds no control byte.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/text.h"

namespace {

constexpr char kCafeProduct[] = "1";

// The "name" string of the document when it is a JSON object; "" otherwise.
std::string NameOf(const std::string& json) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject())
    return std::string();
  if (!root["name"].isString()) return std::string();
  const std::string name = root["name"].asString();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return std::string();
  return name;
}

size_t LineCount(const std::string& header) {
  size_t lines = 0;
  for (size_t at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at + 2))
    ++lines;
  return lines;
}

const std::string& Folder() {
  static const std::string folder = fuzz::FreshFolder("pin_file");
  return folder;
}

kd_common::ServiceEnvironment LoadPin(const std::string& bytes) {
  fuzz::WriteFile(Folder() + "/pin.dat", bytes);
  kd_common::ServiceEnvironment environment = kd_common::ServiceEnvironment::CreateForTest();
  environment.Load(kCafeProduct, kd_common::ansi_to_wide(Folder() + "/velalauncher.exe"));
  const std::string header = environment.MakeRequestHeader(kCafeProduct);
  fuzz::Check(header.compare(0, 9, "pingCode:") == 0);
  static const size_t lines = LineCount(kd_common::ServiceEnvironment::CreateForTest()
                                            .MakeRequestHeader(kCafeProduct));
  fuzz::Check(LineCount(header) == lines);
  return environment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = fuzz::Text(data, size);
  LoadPin(text);
  const kd_common::ServiceEnvironment encoded = LoadPin(fuzz::Base64(text));
  fuzz::Check(encoded.GetLoginName() == NameOf(text));
  return 0;
}
