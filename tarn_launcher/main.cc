// The launcher's entry point: settings, HTTP, logging, the core, then the start-up sequence.
// Every road out returns 0.
#include <curl/curl.h>

#include <clocale>
#include <string>
#include <vector>

#include "kd_common/curl/service_environment.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"

int main(int argc, char** argv) {
  // The locale's charset is the "ANSI code page" of every conversion.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(kd_common::ansi_to_wide(argv[i]));

  kd_common::ServiceEnvironment& environment = kd_common::ServiceEnvironment::Instance();
  environment.Load("0");
  curl_global_init(CURL_GLOBAL_ALL);
  kd_common::other_helper::enable_file_log(environment.IsTestMode(), std::wstring(), false);

  g_core = std::make_shared<CoreWrapper>();
  g_core->SetArguments(std::move(arguments));
  if (!g_core->Init()) return 0;
  if (!g_core->CanRun()) return 0;
  if (!g_core->CloseStrayClient()) return 0;
  g_core->Run();
  return 0;
}
