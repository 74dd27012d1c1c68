// The start document, the version check and the request headers.
#include <memory>

#include <json/json.h>

#include "kd_common/curl/http_request.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/drive_root.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"
#include "launcher_core/service_request.h"

namespace {

// The version endpoint's address is made from the installation's own settings.
constexpr kd_common::HttpBounds kVersionBounds{kd_common::kAnswerBodyLimit,
                                               kd_common::UrlOrigin::kConfiguration};
constexpr size_t kXmlUrlBuffer = 10240;
constexpr size_t kAutoUpdateBuffer = 256;
// Release notes the engine sets itself.
constexpr const wchar_t* kSilentUpdateText =
    L"检测到本地文件需要升级，系统已自动为您升级， 完成后将重启客户端。";
constexpr const wchar_t* kLocalTestText = L"正式服本地测试升级";

// JsonCpp returns false for bad syntax but throws when nesting passes its stack limit; both read
// as false here. A successful parse need not give an object, so callers test for that themselves.
bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(text.data(), text.data() + text.size(), out, &errors);
  } catch (...) {
    return false;
  }
}

// Members of another type than expected read as absent: 0 or the empty text.
int32_t IntMember(const Json::Value& object, const char* key) {
  // JsonCpp's lookup by key is an error on a value such as an array or a string, so the type is
  // tested first.
  if (!object.isObject()) return 0;
  const Json::Value& value = object[key];
  if (value.isBool()) return value.asBool() ? 1 : 0;
  // The conversion test also checks the range: 3000000000 does not fit an int and reads as 0,
  // while 2.7 is cut to 2.
  if (value.isNumeric() && value.isConvertibleTo(Json::intValue)) return value.asInt();
  return 0;
}

// Numbers are not turned into text: a member holding 5 reads as "".
std::string StringMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return std::string();
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

std::wstring DefaultExecutablePath() {
  return kd_common::get_install_dir() + L"/" + kd_common::get_own_file_name();
}

// "retData" of the version answer, or null when it is absent or no object.
const Json::Value& RetData(const Json::Value& answer) {
  // Static because the function returns a reference. In the other case the reference points into
  // answer, which must therefore outlive it.
  static const Json::Value kNull;
  if (!answer.isObject()) return kNull;
  const Json::Value& data = answer["retData"];
  return data.isObject() ? data : kNull;
}

}  // namespace

bool LauncherCoreWrapper::InitConfig(const std::string& start_document) {
  return InitConfig(start_document, DefaultExecutablePath());
}

// Fills the settings from the start document and derives the installation's paths from
// executable_path. A document that is no JSON object returns false before any member is changed.
// Missing members do not fail: they become 0 or "". The folders are created without checking the
// outcome, so true does not mean that they exist.
bool LauncherCoreWrapper::InitConfig(const std::string& start_document,
                                     const std::wstring& executable_path) {
  Json::Value doc;
  if (!ParseJson(start_document, &doc) || !doc.isObject()) return false;
  version_ = IntMember(doc, "version");
  product_id_ = IntMember(doc, "product_id");
  channel_id_ = IntMember(doc, "channel_id");
  product_type_ = StringMember(doc, "product_type");
  app_id_ = StringMember(doc, "app_id");
  busi_type_ = StringMember(doc, "busi_type");
  base_channel_ = StringMember(doc, "base_channel");
  retry_times_ = IntMember(doc, "retry_times");
  launcher_exe_name_ = kd_common::utf8_to_wide(StringMember(doc, "tnlauncer_exe"));
  third_party_path_ = launcher_core::WithSlashes(
      kd_common::utf8_to_wide(StringMember(doc, "third_party_path")));

  // FolderOf keeps the last separator, which is removed here: "/opt/app/run" gives "/opt/app/" and
  // then "/opt/app". A lone "/" stays, as removing it would turn the root into the empty text, and
  // that stands for the current folder below.
  std::wstring folder = launcher_core::FolderOf(executable_path);
  if (folder.size() > 1) folder.pop_back();
  install_dir_ = folder.empty() ? L"." : folder;
  update_dir_ = install_dir_ + L"/update/";
  config_path_ = install_dir_ + L"/config/config.ini";
  launcher_core::CreateDirectories(install_dir_ + L"/config");
  updater_path_ = install_dir_ + L"/__update__.exe";
  self_path_ = install_dir_ + L"/" + launcher_core::FileNameOf(executable_path);
  stale_component_root_ =
      kd_common::ansi_to_wide(kd_common::os::drive_root(launcher_core::Native(install_dir_)));
  // update_dir_ ends in "/", which CreateDirectories trims before asking Boost.
  launcher_core::CreateDirectories(update_dir_);
  if (!third_party_path_.empty()) launcher_core::CreateDirectories(third_party_path_);
  // A running updater copy keeps its file, as it would on a system that locks running images.
  if (self_path_ != updater_path_) launcher_core::RemoveFile(updater_path_);
  return true;
}

int32_t LauncherCoreWrapper::CheckUpdate() {
  Reset();
  is_gray_update_ = 0;
  return InitUpdate();
}

// Decides whether there is anything to update. A list address in the config file wins and skips
// the version request. Otherwise the version answer supplies the list address and tells whether
// the update comes with notes or is a silent one. Both ways end in CheckReleaseList, which needs
// update_list_url_ set beforehand.
int32_t LauncherCoreWrapper::InitUpdate() {
  // Both values belong to a single check. A forget_hot_updates_ left from a check whose list was
  // refused would otherwise delete the section when a later list is accepted.
  offered_version_ = 0;
  forget_hot_updates_ = false;
  const std::string url = kd_common::format_text(
      "%s?channel=%s",
      kd_common::ServiceEnvironment::Instance().GetUpgradeUrl(
          static_cast<uint32_t>(retry_times_)).c_str(),
      base_channel_.c_str());
  const std::string header = GetRequestHeader();

  const std::wstring xml_url = ConfiguredListUrl();
  if (!xml_url.empty()) {
    update_list_url_ = kd_common::wide_to_utf8(xml_url);
    update_content_ = kd_common::wide_to_utf8(kLocalTestText);
    ForgetHotUpdates();
    return CheckReleaseList(true);
  }

  std::string body;
  // Code 0 also covers a body that arrived only at the second attempt.
  const int code = launcher_core::GetWithRetry(url, header, kVersionBounds, &body);
  if (code != 0) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "InitUpdate ERROR: %d, url[%s]header[%s]recv[%s]", code,
           url.c_str(), header.c_str(), kd_common::clip_for_log(body).c_str());
    return UPDATE_ERR_CHECK;
  }

  Json::Value answer;
  if (!ParseJson(body, &answer)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "[update] parse data failed: %s",
           kd_common::clip_for_log(body).c_str());
    return UPDATE_ERR_CHECK_PARSE;
  }
  KD_LOG(kd_common::LOG_LEVEL_INFO, "InitUpdate: %s", kd_common::clip_for_log(body).c_str());

  const Json::Value& data = RetData(answer);
  // An answer without "retData" or with an unusable version reads as 0, which is below any
  // positive installed version and so ends as no update.
  offered_version_ = IntMember(data, "version");
  // An equal version goes on, since local files may still differ from the list: with version_ 12,
  // an offer of 11 stops here, while 12 and 13 continue.
  if (offered_version_ < version_) return UPDATE_NONE;
  const std::string list_url = StringMember(data, "metaXml");
  if (list_url.empty()) return UPDATE_NONE;
  update_list_url_ = list_url;

  // A JSON true counts as 1 here, so both true and a nonzero number announce an update with notes.
  if (IntMember(data, "isUpdate") != 0) {
    ForgetHotUpdates();
    update_content_ = StringMember(data, "content");
    return CheckReleaseList(true);
  }
  // Only the silent path looks at the marker; an announced update is checked even when the marker
  // is present.
  if (IsAutoUpdateDone()) return UPDATE_NONE;
  update_content_ = kd_common::wide_to_utf8(kSilentUpdateText);
  return CheckReleaseList(false);
}

void LauncherCoreWrapper::ForgetHotUpdates() {
  // A signed release's list must be taken before the version answer, which nobody signs, may
  // change anything on disk.
  if (ReleasesSigned()) {
    // SignedEntriesComplete deletes the section once the list's signature and entries have passed.
    // If the list is refused, the section stays.
    forget_hot_updates_ = true;
    return;
  }
  kd_common::profile_delete_section(config_path_, L"hot_update");
}

// Checks the list at update_list_url_ and adjusts the result. Files to install become UPDATE_NOTES
// only when notes were asked for and an installation is already recorded; a first install keeps
// UPDATE_FILES. The other results pass through unchanged.
int32_t LauncherCoreWrapper::CheckReleaseList(bool with_notes) {
  int32_t r = InitUpdateList(update_list_url_);
  if (r == UPDATE_NONE) RecordUnrecordedInstall();
  if (with_notes && r == UPDATE_FILES && !IsFirstInstall()) r = UPDATE_NOTES;
  return r;
}

void LauncherCoreWrapper::RecordUnrecordedInstall() {
  // Every file of the release is in place, yet no run recorded it: the run that installed them
  // ended between its last file and its keys. Without these keys the product would count as
  // never installed from now on, as no later run finds anything to install.
  if (!list_wholly_current_ || third_party_path_.empty() || !IsFirstInstall()) return;
  // Reached only when the list was wholly current, a component folder is configured and the
  // install flag is still 0, so a recorded installation is not recorded again.
  KD_LOG(kd_common::LOG_LEVEL_INFO, "every file of the release is installed: recording it");
  RecordInstallation();
}

// Empty when the key is absent, which InitUpdate takes as no configured list.
std::wstring LauncherCoreWrapper::ConfiguredListUrl() {
  return kd_common::profile_read_string(config_path_, L"General", L"xml_url", L"",
                                        kXmlUrlBuffer);
}

// Sends the installed version_, not the offered one, which is still unknown when the version
// request is made. Each added line ends in CRLF, as HTTP header lines do.
std::string LauncherCoreWrapper::GetRequestHeader() {
  const std::string block =
      kd_common::ServiceEnvironment::Instance().MakeRequestHeader(product_type_);
  return kd_common::format_text("%s\r\nversion:%d\r\nplatform:%d\r\n", block.c_str(), version_,
                                product_id_);
}

std::string LauncherCoreWrapper::GetTokenRequestHeader() {
  const std::string block =
      kd_common::ServiceEnvironment::Instance().MakeRequestHeader(product_type_);
  return kd_common::format_text("%s\r\ntoken:%s", block.c_str(), token_.c_str());
}

// A missing key reads as 0, so an installation counts as the first until a nonzero flag is stored.
bool LauncherCoreWrapper::IsFirstInstall() {
  return kd_common::profile_read_int(config_path_, L"Install", L"flag", 0) == 0;
}

// The stored flag is tied to the installed version: for version_ 12 it must be the MD5 of
// "launcher_12". After a version change the old flag no longer matches, and silent updates are
// checked again.
bool LauncherCoreWrapper::IsAutoUpdateDone() {
  const std::string stored = kd_common::wide_to_utf8(kd_common::profile_read_string(
      config_path_, L"AutoUpdate", L"flag", L"", kAutoUpdateBuffer));
  // No stored flag means not done, in test mode too.
  if (stored.empty()) return false;
  const std::string marker =
      kd_common::md5_text_hex(kd_common::format_text("launcher_%d", version_).c_str());
  // Only the stored side is raised to upper case, so this relies on md5_text_hex returning
  // upper-case digits.
  if (kd_common::to_upper(stored) == marker) return true;
  if (!kd_common::ServiceEnvironment::Instance().IsTestMode()) return false;
  // In test mode a flag that does not match is replaced by the current marker and counts as done,
  // so the next call matches directly.
  kd_common::profile_write_string(config_path_, L"AutoUpdate", L"flag",
                                  kd_common::utf8_to_wide(marker));
  return true;
}
