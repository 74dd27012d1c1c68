// CoreWrapper: starting the main client with its data argument, restarting the launcher after a
// self-update, the failure report and the progress slot.
#include <json/json.h>

#include <cerrno>

#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/os/local_time.h"
#include "kd_common/other/other.h"
#include "kd_common/process/process_helper.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"
#include "tarn_launcher/wnd/main_window.h"

namespace {

constexpr const wchar_t kClientExe[] = L"velagc.exe";
constexpr const wchar_t kLauncherExe[] = L"velalauncher.exe";

// MD5 of "<word>_<year>_<month>_<day>" (no leading zeros): the client recomputes it to see that
// the launcher started it on the same local day.
std::string launch_token(int year, int month, int day) {
  const std::string text = kd_common::format_text(
      "%s_%d_%d_%d", kd_common::ServiceEnvironment::Instance().token_word().c_str(), year, month,
      day);
  return kd_common::md5_text_hex(text.c_str());
}

}  // namespace

std::string CoreWrapper::BuildClientData(int year, int month, int day) {
  Json::Value data(Json::objectValue);
  data["version"] = kVersion;
  data["base_channel"] = kBaseChannel;
  data["flag"] = launch_token(year, month, day);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, data) + "\n";
}

bool CoreWrapper::LaunchMainExe() {
  if (kd_common::process_helper::process_is_exist(kClientExe)) return true;
  const std::wstring application = InstallDir() + L"/" + kClientExe;
  const kd_common::os::LocalTime today = kd_common::os::local_time_now();
  const std::string plain = BuildClientData(today.year, today.month, today.day);
  const std::string& key = kd_common::ServiceEnvironment::Instance().data_key();
  const std::string hex = kd_common::EncryptToHex(plain.data(), plain.size(), key.data(),
                                                  key.size());
  const std::wstring command_line = L"--data=" + kd_common::ansi_to_wide(hex);

  kd_common::process_helper::ProcessInformation info;
  const bool started =
      kd_common::process_helper::create_process(application, &command_line, nullptr, &info);
  // Callers read the error code after a false result; logging must not change it.
  const int error = errno;
  if (started) {
    KD_LOG(kd_common::LOG_LEVEL_DEBUG, "pid = %d", static_cast<int>(info.process_id));
  } else {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "launch core exe error: %s: %s",
           kd_common::wide_to_utf8(application).c_str(),
           kd_common::system_error_text(error).c_str());
  }
  errno = error;
  return started;
}

bool CoreWrapper::LaunchSelf() {
  const std::wstring application = InstallDir() + L"/" + kLauncherExe;
  kd_common::process_helper::ProcessInformation info;
  const bool started =
      kd_common::process_helper::create_process(application, nullptr, nullptr, &info);
  const int error = errno;
  if (started) {
    KD_LOG(kd_common::LOG_LEVEL_DEBUG, "pid = %d", static_cast<int>(info.process_id));
  } else {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "launch self error: %s: %s",
           kd_common::wide_to_utf8(application).c_str(),
           kd_common::system_error_text(error).c_str());
  }
  errno = error;
  return started;
}

void CoreWrapper::ReportError(int32_t scene, int32_t code) {
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "scene[%d]code[%d]", scene, code);
}

void CoreWrapper::OnProgress(int32_t kind, int64_t file_total, int64_t file_done,
                             int64_t speed) {
  (void)file_total;
  (void)speed;
  // Recorded first: the worker reads it back to learn whether a download failed.
  last_progress_code_ = kind;
  const int64_t done = file_done + done_bytes_;
  if (main_window) main_window->OnProgress(kind, total_bytes_, done);
}
