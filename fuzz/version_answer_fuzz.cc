// The version endpoint's answer, through the engine's public CheckUpdate. The service's address
// is overridden (settings.ini beside the installation, as staging does) with a file URL whose
// file holds the input, so the answer goes the product's whole way: request, bounds, JSON,
// decision. It must never crash, and an answer that can be read must end in "nothing to do" or
// "answer not readable" without touching the release notes or the list address.
//
// The engine's version is the largest there is, so no answer's version is newer: a newer one
// would make the engine fetch the list the answer names, a network request with a 3 s retry
// pause. Answers whose version reaches it are passed over (the list has its own target).
#include <json/json.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"

namespace {

// The product's version path below the configured base address.
constexpr char kUpgradePath[] = "qx-version/version/upgrade";

struct Service {
  std::string answer_path;
  LauncherCoreWrapper engine;
};

Service& Prepared() {
  static Service* const service = [] {
    auto* made = new Service;
    const std::string install = fuzz::FreshFolder("version_answer/install");
    const std::string base = fuzz::FreshFolder("version_answer/service");
    fuzz::FreshFolder("version_answer/service/qx-version/version");
    made->answer_path = base + "/" + kUpgradePath;
    std::string settings = "[Service]\n";
    for (int i = 0; i < 5; ++i)
      settings += "ApiBase" + std::to_string(i) + "=file://" + base + "/\n";
    fuzz::WriteFile(install + "/settings.ini", settings);
    const std::wstring executable = kd_common::ansi_to_wide(install + "/velalauncher.exe");
    kd_common::ServiceEnvironment::Instance().Load("0", executable);
    const std::string start_document =
        "{\"version\":" + std::to_string(INT32_MAX) +
        ",\"product_id\":3,\"channel_id\":3,\"product_type\":\"0\","
        "\"base_channel\":\"360_4tarn\",\"tnlauncer_exe\":\"velalauncher.exe\"}";
    fuzz::Check(made->engine.InitConfig(start_document, executable));
    return made;
  }();
  return *service;
}

// The answer's retData.version as the engine would compare it reaches the engine's own.
bool ReachesOurVersion(const std::string& answer) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(answer.data(), answer.data() + answer.size(), &root, &errors)) return false;
  if (!root.isObject() || !root["retData"].isObject()) return false;
  const Json::Value& version = root["retData"]["version"];
  return version.isNumeric() && version.asDouble() >= static_cast<double>(INT32_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing may leave the machine, whatever the answer names: every proxy variable points at a
  // closed local port.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    setenv(name, "http://127.0.0.1:9", 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty answer counts as no answer, which the engine asks again for after its pause.
  if (size == 0) return 0;
  const std::string answer = fuzz::Text(data, size);
  if (ReachesOurVersion(answer)) return 0;
  Service& service = Prepared();
  fuzz::WriteFile(service.answer_path, answer);
  const int32_t r = service.engine.CheckUpdate();
  fuzz::Check(r == LauncherCoreWrapper::UPDATE_NONE ||
              r == LauncherCoreWrapper::UPDATE_ERR_CHECK_PARSE);
  fuzz::Check(service.engine.GetUpdateContent().empty());
  fuzz::Check(service.engine.update_list_url().empty());
  return 0;
}
