// The launcher's entry point: settings, HTTP, logging, the core, then the start-up sequence.
// Every road out returns 0.
#include <curl/curl.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "kd_common/ShenceReport.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/os/arguments.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"
#include "tarn_launcher/wnd/dui_callback.h"
#include "ui_toolkit/window.h"

namespace {

// What the launcher's windows tell the desktop their program is (the X11 WM_CLASS): the name
// of its desktop entry's StartupWMClass and of its icon in the icon theme.
constexpr const char kWindowClass[] = "velalauncher";

// The all-users desktop named by the settings; a relative folder would depend on where the
// launcher happened to be started, so only an absolute one is taken.
void ApplyCommonDesktop(const std::string& folder) {
  if (folder.empty()) return;
  if (!std::filesystem::path(folder).is_absolute()) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "common desktop not absolute, ignored[%s]",
           folder.c_str());
    return;
  }
  kd_common::os::set_common_desktop_dir(folder);
}

// Init, the run gate and Run; a refusal ends the sequence.
void RunStartUp(CoreWrapper& core) {
  if (!core.Init()) return;
  if (!core.CanRun()) return;
  if (!core.CloseStrayClient()) return;
  core.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // The locale's charset is the "ANSI code page" of every conversion.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::wstring> arguments;
  if (!kd_common::os::wide_command_line_arguments(&arguments))
    for (int i = 0; i < argc; ++i) arguments.push_back(kd_common::ansi_to_wide(argv[i]));

  kd_common::ServiceEnvironment& environment = kd_common::ServiceEnvironment::Instance();
  environment.Load("0");
  curl_global_init(CURL_GLOBAL_ALL);
  // The key of settings.ini, else the build's; an empty one there also means the build's.
  kd_common::other_helper::enable_file_log(environment.IsTestMode(), std::wstring(), false,
                                           environment.log_scramble_key());
  // pin.dat was read before there was a log to report its refusals to.
  environment.LogPinRefusals();
  ApplyCommonDesktop(environment.common_desktop());

  // The launcher's own layout tags and its windows' class, before any window exists.
  control_registry::RegisterLauncherControls();
  ui::CWindowWnd::SetProgramClass(kWindowClass);
  g_core = std::make_shared<CoreWrapper>();
  g_core->SetArguments(std::move(arguments));
  RunStartUp(*g_core);
  // The end of the process is explicit: no worker runs on into the exit, and the analytics
  // recorder, which is never destroyed, writes what it holds now.
  g_core->StopWorker();
  ShenceReport::Instance().Shutdown();
  return 0;
}
