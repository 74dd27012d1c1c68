// The analytics reporter over the recorder of sensors_analytics.h.
#include "kd_common/ShenceReport.h"

#include <filesystem>

#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/file_version.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace {

constexpr const char kStartEvent[] = "tarnIB_start";
// Readers of the log know the report line by this source file and line.
constexpr const char kLogSource[] = "ShenceReport.cpp";
// A fixed number instead of __LINE__, so edits to this file do not change what the log shows.
constexpr int kLogLine = 212;

}  // namespace

ShenceReport& ShenceReport::Instance() {
  // Never destroyed: nothing at exit may run after it is gone. The entry point shuts the
  // recorder down itself.
  static ShenceReport* const report = new ShenceReport();
  return *report;
}

// Call SetBaseDir before this, since the folder is read only here, and ReportStart after it, since
// that sends the version fields stored here. The recorder is started last, once its staging path
// and id are settled.
void ShenceReport::Init(const std::string& server_url, int32_t internal_version,
                        const std::string& machine_id, const std::string& login_id,
                        const std::string& edition, const char* app_version, bool is_login) {
  server_url_ = server_url;
  // A login id of one character or none counts as missing: "" and "0" give the machine id, "42" is
  // used as it stands.
  distinct_id_ = login_id.size() > 1 ? login_id : machine_id;
  const std::wstring base = base_dir_.empty() ? kd_common::get_install_dir() : base_dir_;
  const std::string folder = kd_common::wide_to_ansi(base) + "/shence";
  std::error_code error;
  // Failures land in the error code and are ignored, so a folder that cannot be made does not stop
  // Init. Only the last level is created; the base folder must already exist.
  if (!std::filesystem::is_directory(kd_common::os::filesystem_path(folder), error))
    std::filesystem::create_directory(kd_common::os::filesystem_path(folder), error);
  staging_file_ = folder + "/staging_file";
  // Only null asks for the file version; an empty string is kept as the version.
  app_version_ = app_version != nullptr
                     ? std::string(app_version)
                     : kd_common::get_file_version(kd_common::os::executable_path());
  internal_version_ = internal_version;
  edition_ = edition;
  sdk_.Init(staging_file_, server_url_, distinct_id_, is_login, kMaxStagedRecords);
}

// The result travels as a string, the internal version as a number. The log line follows without a
// look at how Track fared.
void ShenceReport::ReportStart(int32_t result) {
  sensors_analytics::PropertiesNode properties;
  properties.SetString("tarnIB_result", std::to_string(result));
  properties.SetString("tarnIB_login_channel",
                       kd_common::ServiceEnvironment::Instance().GetLoginName());
  properties.SetString("tarnIB_version", app_version_);
  properties.SetNumber("tarnIB_Internal_version", internal_version_);
  sdk_.Track(kStartEvent, properties);
  Log(kd_common::wide_to_ansi(L"网吧版本启动上报"));
}

// The message goes from the locale's encoding to UTF-8, while the tag is converted straight from
// wide text. The message is passed as an argument, not as the format, so a percent sign in it is
// harmless. The return value is always true.
bool ShenceReport::Log(const std::string& message) {
  const std::string tag = kd_common::wide_to_utf8(L"神策");
  const std::string text = kd_common::ansi_to_utf8(message);
  KD_LOG_AT(kLogSource, kLogLine, kd_common::LOG_LEVEL_INFO, "[%s]: %s", tag.c_str(),
            text.c_str());
  return true;
}
