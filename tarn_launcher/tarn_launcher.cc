// CoreWrapper: start-up initialisation and the choice of road after the update check.
#include "tarn_launcher/tarn_launcher.h"

#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "kd_common/ShenceReport.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/resource.h"
#include "kd_common/other/other.h"
#include "kd_common/process/process_helper.h"
#include "kd_common/text.h"
#include "tarn_launcher/desktop_integration.h"
#include "tarn_launcher/wnd/main_wnd.h"

std::shared_ptr<CoreWrapper> g_core;

namespace {

constexpr const char kEdition[] = "0";
constexpr const char kProductType[] = "0";
constexpr const char kLauncherExe[] = "velalauncher.exe";
constexpr const char kUrlScheme[] = "tarnlauncher";
constexpr int32_t kProductId = 3;

std::string styled(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, document);
}

bool regular_file_exists(const std::wstring& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(
      kd_common::os::filesystem_path(kd_common::wide_to_ansi(path)), error);
}

}  // namespace

CoreWrapper::CoreWrapper() : window_factory_(MainWnd::Create) {}

// The worker reports into this object's members: it ends before they do.
CoreWrapper::~CoreWrapper() { StopWorker(); }

std::wstring CoreWrapper::InstallDir() const {
  return install_dir_.empty() ? kd_common::get_install_dir() : install_dir_;
}

std::string CoreWrapper::BuildStartDocument() {
  const kd_common::ServiceEnvironment& environment = kd_common::ServiceEnvironment::Instance();
  Json::Value document(Json::objectValue);
  document["version"] = kVersion;
  document["product_id"] = kProductId;
  document["channel_id"] = environment.GetReqChannel(kProductType);
  document["product_type"] = kProductType;
  document["app_id"] = environment.GetAppId(kProductType);
  document["busi_type"] = environment.GetBusiType(kProductType);
  document["base_channel"] = kBaseChannel;
  document["tnlauncer_exe"] = kLauncherExe;
  document["third_party_path"] =
      kd_common::wide_to_utf8(kd_common::get_local_appdata_dir() + L"/tarn_cef");
  return styled(document);
}

std::string CoreWrapper::BuildBrandingRequest() {
  const kd_common::ServiceEnvironment& environment = kd_common::ServiceEnvironment::Instance();
  Json::Value request(Json::objectValue);
  request["version"] = kVersion;
  request["channel_name"] = GetChannelName();
  request["busi_type"] = environment.GetBusiType(kProductType);
  request["req_channel"] = environment.GetReqChannel(kProductType);
  request["app_id"] = environment.GetAppId(kProductType);
  request["product_type"] = kProductType;
  return styled(request);
}

bool CoreWrapper::Init() {
  const kd_common::ServiceEnvironment& environment = kd_common::ServiceEnvironment::Instance();
  const std::string start_document = BuildStartDocument();
  ShenceReport::Instance().Init(environment.GetReportUrl(), kVersion,
                                kd_common::process_helper::get_machine_id(), std::string(),
                                kEdition, nullptr, false);
  InitConfig(start_document);
  // After the engine's initialisation, so a resume argument's values win.
  ParseCmd();

  const std::wstring resource_dir = InstallDir() + L"/res";
  std::error_code error;
  const std::filesystem::path native_resource_dir =
      kd_common::os::filesystem_path(kd_common::wide_to_ansi(resource_dir));
  if (!std::filesystem::is_directory(native_resource_dir, error))
    std::filesystem::create_directories(native_resource_dir, error);
  skin_package_path = resource_dir + L"/skinex.zip";

  // Before anything names the icon. A handler is left as it is, even when it names another
  // program; on Linux one whose program is gone gives way (on Windows, whatever it names).
  InstallAppIcon();
  RegisterUrlScheme(kUrlScheme, kd_common::wide_to_ansi(InstallDir()) + "/" + kLauncherExe);
  return true;
}

bool CoreWrapper::PrepareRun() {
  UpdateBranding();
  if (start_mode == MODE_NORMAL) {
    update_type = UPDATE_NONE;
    update_type = CheckUpdate();
    // The release this chain has just installed, offered again: the client starts as after the
    // update instead of a second hand-over.
    if ((update_type == UPDATE_NOTES || update_type == UPDATE_FILES) &&
        OfferedAgainAfterItsInstall())
      update_type = UPDATE_NONE;
    if (update_type == UPDATE_NONE) {
      std::error_code error;
      std::filesystem::remove(kd_common::os::filesystem_path(kd_common::wide_to_ansi(updater_path_)),
                              error);
      if (LaunchMainExe()) return false;
      // The client did not start: the window opens on the failure dialog, whose retry starts it
      // again, as after a failed start on the road of a failed check.
      const int code = errno;
      ReportError(kSceneLaunchFailed, code);
      start_mode = MODE_FAILED;
      failed_start = FailedStart::kClient;
      return true;
    }
    if ((update_type == UPDATE_NOTES || update_type == UPDATE_FILES) && NeedsRelaunch()) {
      if (RenameLaunch()) return false;
      const int code = errno;
      ReportError(kSceneLaunchFailed, code);
      start_mode = MODE_FAILED;
      failed_start = FailedStart::kHandOver;
      return true;
    }
  }
  return true;
}

bool CoreWrapper::Run() {
  run_started_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  const bool shown = RunRoads();
  // The process ends after Run: no worker may outlive it into the exit.
  StopWorker();
  return shown;
}

bool CoreWrapper::RunRoads() {
  if (!PrepareRun()) return false;
  if (IsCheckFailure(update_type)) {
    if (LaunchMainExe()) return false;
    const int code = errno;
    start_mode = MODE_FAILED;
    failed_start = FailedStart::kClient;
    ReportError(kSceneLaunchFailed, code);
  }
  main_window = window_factory_ ? window_factory_() : nullptr;
  if (!main_window) return false;
  main_window->SetMode(start_mode, update_type);
  if (!main_window->CreateWnd(GetTrayName())) return false;
  SetWindowIcon();
  main_window->RunMessageLoop();
  return true;
}

bool CoreWrapper::RetryFailedStart() {
  const bool started = failed_start == FailedStart::kHandOver ? RenameLaunch() : LaunchMainExe();
  if (started) return true;
  const int code = errno;
  ReportError(kSceneLaunchFailed, code);
  return false;
}

void CoreWrapper::SetWindowIcon() {
  if (!main_window) return;
  const std::wstring icon = InstallDir() + L"/res/logo.ico";
  if (regular_file_exists(icon)) {
    main_window->SetIcon(icon, true);
    main_window->SetIcon(icon, false);
    return;
  }
  // Without the channel's logo, the launcher's own icon where the build carries it as a file
  // (Linux); the Windows build answers none and its windows stay as they were.
  const kd_common::os::ResourceBytes own = kd_common::os::find_icon_file(kd_common::os::kAppIconGroupId);
  if (own.data != nullptr)
    main_window->SetIconFromIcoBytes(
        std::string(reinterpret_cast<const char*>(own.data), own.size));
}

std::wstring CoreWrapper::GetSkinPackagePath() const {
  return use_skin_package && regular_file_exists(skin_package_path) ? skin_package_path
                                                                     : std::wstring();
}
