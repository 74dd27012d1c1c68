/*
 * Turns three files beside the module and a table of compiled defaults into the addresses,
 * identifiers and signed header lines that requests use. Load fills the state: launch mode, pin
 * values, settings and edition. The getters then combine those fields anew on each call, with
 * edition and launch mode choosing between production, test and netbar values. No lock guards the
 * fields, so Load has to finish before other threads call the getters.
 */
#include "kd_common/curl/service_environment.h"

#include <json/json.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <utility>

#include "kd_common/build_settings.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"

namespace kd_common {

namespace {

namespace bs = build_settings;

constexpr const char* kUpgradePath = "qx-version/version/upgrade";
constexpr const char* kNetbarUpgradePath = "netbar-api/version/upgrade";
constexpr const char* kChannelPackagePath = "qx-assist/channelPackageConf/getChannelPackageConf";
constexpr const char* kNetbarEdition = "1";
// The signature covers this text while the header sends kReqChannel as a number. Both must name
// the same channel, or the sign would not belong to the reqChannel beside it.
constexpr const char* kReqChannelText = "3";
constexpr int kReqChannel = 3;
// Index used when a caller's index is past the end of kBaseUrls, so it must itself stay inside
// that table.
constexpr size_t kPrimaryHost = 2;
constexpr size_t kSettingBufferSize = 4096;

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing. A directory of that name counts as absent too.
bool file_exists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(os::filesystem_path(wide_to_ansi(path)), ec);
}

int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A missing member reads as null and so gives "", as does a number: 77 without quotes is not taken
// as "77". root must be an object, which ReadPinFile checks first.
std::string json_string_member(const Json::Value& root, const char* name) {
  const Json::Value& member = root[name];
  return member.isString() ? member.asString() : std::string();
}

// Any byte below 0x20 or 0x7F: bytes of UTF-8 sequences are all 0x80 or above.
bool HasControlByte(const std::string& text) {
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative,
  // fall below 0x20 and get every non-ASCII name refused.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Channel "3", key "k" and timestamp 1000 hash the text "3k1000"; no separator stands between the
// parts.
std::string MakeSign(int64_t timestamp, const std::string& channel, const std::string& key) {
  const std::string text = channel + key + std::to_string(timestamp);
  return to_lower(md5_text_hex(text.c_str()));
}

std::string join_url(const std::string& base, const std::string& path) {
  const size_t base_end = base.find_last_not_of('/');
  const size_t path_start = path.find_first_not_of('/');
  std::string url = base.substr(0, base_end == std::string::npos ? 0 : base_end + 1);
  url += '/';
  // A path that is empty or all slashes adds nothing; append would throw std::out_of_range if npos
  // were its start position.
  if (path_start != std::string::npos) url.append(path, path_start, std::string::npos);
  return url;
}

std::string MakeSign(int64_t timestamp, const std::string& channel) {
  return MakeSign(timestamp, channel, ServiceEnvironment::Instance().sign_key());
}

using SE = ServiceEnvironment;

// Both ResetSettings and ReadSettingsFile walk this table, so a new setting needs a field and a
// row here. A field without a row would get neither its compiled value nor an override.
const SE::Setting SE::kSettings[] = {
    {L"Service", L"ApiBase0", bs::kApiBase0, &SE::base_url0_},
    {L"Service", L"ApiBase1", bs::kApiBase1, &SE::base_url1_},
    {L"Service", L"ApiBase2", bs::kApiBase2, &SE::base_url2_},
    {L"Service", L"ApiBase3", bs::kApiBase3, &SE::base_url3_},
    {L"Service", L"ApiBase4", bs::kApiBase4, &SE::base_url4_},
    {L"Service", L"TestApi1", bs::kTestApi1, &SE::test_api1_},
    {L"Service", L"TestApi2", bs::kTestApi2, &SE::test_api2_},
    {L"Service", L"NetbarApi", bs::kNetbarApi, &SE::netbar_api_},
    {L"Service", L"NetbarTestApi1", bs::kNetbarTestApi1, &SE::netbar_test_api1_},
    {L"Service", L"NetbarTestApi2", bs::kNetbarTestApi2, &SE::netbar_test_api2_},
    {L"Service", L"Collector", bs::kCollector, &SE::collector_},
    {L"Service", L"NetbarCollector", bs::kNetbarCollector, &SE::netbar_collector_},
    {L"Service", L"SignKey", bs::kSignKey, &SE::sign_key_},
    {L"Service", L"AppId", bs::kAppId, &SE::app_id_},
    {L"Service", L"BusiType", bs::kBusiType, &SE::busi_type_},
    {L"Service", L"NetbarAppId", bs::kNetbarAppId, &SE::netbar_app_id_},
    {L"Service", L"NetbarBusiType", bs::kNetbarBusiType, &SE::netbar_busi_type_},
    {L"Service", L"Product2AppId", bs::kProduct2AppId, &SE::product2_app_id_},
    {L"Service", L"Product2BusiType", bs::kProduct2BusiType, &SE::product2_busi_type_},
    {L"Service", L"CaBundle", bs::kCaBundle, &SE::ca_bundle_},
    {L"Service", L"ReleaseKeys", bs::kReleaseKeys, &SE::release_keys_},
    {L"Client", L"DataKey", bs::kDataKey, &SE::data_key_},
    {L"Client", L"TokenWord", bs::kTokenWord, &SE::token_word_},
    {L"Client", L"ServicePage", bs::kServicePage, &SE::service_page_},
    {L"Client", L"CommonDesktop", bs::kCommonDesktop, &SE::common_desktop_},
    {L"Update", L"Connections", bs::kUpdateConnections, &SE::update_connections_},
    {L"Log", L"ScrambleKey", bs::kLogScrambleKey, &SE::log_scramble_key_},
};

// The position is the index callers pass to GetApiBaseUrl, so reordering the entries sends them to
// other hosts.
std::string SE::*const SE::kBaseUrls[] = {&SE::base_url0_, &SE::base_url1_, &SE::base_url2_,
                                          &SE::base_url3_, &SE::base_url4_};

ServiceEnvironment& ServiceEnvironment::Instance() {
  // Constructed by the first caller (the entry point, before any other thread exists).
  static ServiceEnvironment* const instance = new ServiceEnvironment();
  return *instance;
}

// The getters thus have compiled values to work with even before Load runs.
ServiceEnvironment::ServiceEnvironment() { ResetSettings(); }

int ServiceEnvironment::update_connections() const {
  const auto bounded = [](const std::string& text) {
    // At most two characters keeps the sum at 99 or less, so it cannot overflow. "8" gives 8,
    // while "17", "0", "-1" and "007" give 0, which stands for unusable.
    if (text.empty() || text.size() > 2) return 0;
    int value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= kMaxUpdateConnections ? value : 0;
  };
  const int value = bounded(update_connections_);
  if (value > 0) return value;
  // The build's own value passes the same check, so an unusable one ends at
  // kDefaultUpdateConnections.
  const int compiled = bounded(bs::kUpdateConnections);
  return compiled > 0 ? compiled : kDefaultUpdateConnections;
}

void ServiceEnvironment::ResetSettings() {
  for (const Setting& setting : kSettings) this->*setting.field = setting.compiled;
}

void ServiceEnvironment::ReadSettingsFile(const std::wstring& file) {
  if (!file_exists(file)) return;
  const ProfileReader settings(file);  // one read for every key
  for (const Setting& setting : kSettings) {
    std::string& value = this->*setting.field;
    // A missing key gives back the current (compiled) value unchanged.
    value = wide_to_utf8(settings.ReadString(setting.section, setting.key, utf8_to_wide(value),
                                             kSettingBufferSize));
  }
}

// The file is base64 around a JSON object. Clearing first means a missing or malformed file leaves
// no values from an earlier Load. With a line break in "name" and "77" as "netBarCode", name_
// becomes empty, net_bar_code_ becomes "77" and "name" is noted for LogPinRefusals.
void ServiceEnvironment::ReadPinFile(const std::wstring& file) {
  name_.clear();
  net_bar_code_.clear();
  refused_pin_members_.clear();
  try {
    const std::string json = base64_decode(read_whole_file(file), true);
    if (json.empty()) return;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) return;
    if (!root.isObject()) return;
    for (const auto& member : {std::make_pair("name", &name_),
                               std::make_pair("netBarCode", &net_bar_code_)}) {
      std::string value = json_string_member(root, member.first);
      if (HasControlByte(value)) {
        refused_pin_members_.push_back(member.first);
        value.clear();
      }
      *member.second = std::move(value);
    }
  } catch (...) {
    // An exception may come after the first member was stored, so everything is cleared again
    // rather than left half read.
    name_.clear();
    net_bar_code_.clear();
    refused_pin_members_.clear();
  }
}

void ServiceEnvironment::LogPinRefusals() const {
  for (const std::string& member : refused_pin_members_) {
    KD_LOG(LOG_LEVEL_ERROR, "pin.dat member refused for a control character: %s",
           member.c_str());
  }
}

void ServiceEnvironment::Load(const std::string& edition, const std::wstring& module) {
  const std::wstring dir = module.empty() ? get_install_dir_slash() : native_dir_part(module);
  const std::wstring client_ini = dir + L"client.ini";
  launch_mode_ =
      file_exists(client_ini) ? profile_read_int(client_ini, L"General", L"LaunchMode", 0) : 0;
  ReadPinFile(dir + L"pin.dat");
  // Has to come before ReadSettingsFile, which uses each field's current value as the default:
  // without it, a key removed from settings.ini would keep its old override on a second Load.
  ResetSettings();
  ReadSettingsFile(dir + L"settings.ini");
  edition_ = edition;
}

// Edition is decided first, then launch mode, and index counts only when neither applies. In mode
// 0 outside the netbar edition, index 3 gives base_url3_ and index 9 gives base_url2_.
std::string ServiceEnvironment::GetApiBaseUrl(uint32_t index) const {
  if (edition_ == kNetbarEdition) return GetNetbarBaseUrl();
  if (launch_mode_ == 1) return test_api1_;
  if (launch_mode_ == 2) return test_api2_;
  constexpr size_t kBaseUrlCount = sizeof(kBaseUrls) / sizeof(kBaseUrls[0]);
  return this->*kBaseUrls[index < kBaseUrlCount ? index : kPrimaryHost];
}

std::string ServiceEnvironment::GetNetbarBaseUrl() const {
  if (launch_mode_ == 1) return netbar_test_api1_;
  if (launch_mode_ == 2) return netbar_test_api2_;
  return netbar_api_;
}

// Host and path both follow the edition, so a netbar host is never paired with the other edition's
// upgrade path.
std::string ServiceEnvironment::GetUpgradeUrl(uint32_t index) const {
  const char* path = edition_ == kNetbarEdition ? kNetbarUpgradePath : kUpgradePath;
  return join_url(GetApiBaseUrl(index), path);
}

// The path is the same for both editions; only the host changes.
std::string ServiceEnvironment::GetChannelPackageConfUrl() const {
  return join_url(GetApiBaseUrl(0), kChannelPackagePath);
}

// Test mode is checked before the edition, so test reports go to collector_ under the default
// project even in the netbar edition.
std::string ServiceEnvironment::GetReportUrl() const {
  if (IsTestMode()) return join_url(collector_, "sa?project=default");
  if (edition_ == kNetbarEdition) return join_url(netbar_collector_, "sa?project=kodan");
  return join_url(collector_, "sa?project=production");
}

std::string ServiceEnvironment::MakeRequestHeader(const std::string& product_type) const {
  const long long timestamp = now_milliseconds();
  // The same timestamp is signed and sent, so the clock is read just once. Passing sign_key_
  // explicitly makes an object from CreateForTest sign with its own key, not the one in
  // Instance().
  const std::string sign = MakeSign(timestamp, kReqChannelText, sign_key_);
  if (product_type == "1") {
    // The pin code goes in unescaped, which is why ReadPinFile refuses control characters: CR or
    // LF here would begin another header line.
    return format_text(
        "pingCode:%s\r\nreqChannel:%d\r\nappId:%s\r\nbusiType:%s\r\ntimeStamp:%lld\r\nsign:%s",
        net_bar_code_.c_str(), kReqChannel, netbar_app_id_.c_str(), netbar_busi_type_.c_str(),
        timestamp, sign.c_str());
  }
  // Product types other than "1" and "2", the empty string included, use the default appId and
  // busiType.
  const bool second = product_type == "2";
  const std::string& app_id = second ? product2_app_id_ : app_id_;
  const std::string& busi_type = second ? product2_busi_type_ : busi_type_;
  return format_text("reqChannel:%d\r\nappId:%s\r\nbusiType:%s\r\ntimeStamp:%lld\r\nsign:%s",
                     kReqChannel, app_id.c_str(), busi_type.c_str(), timestamp, sign.c_str());
}

std::string ServiceEnvironment::GetAppId(const std::string& product_type) const {
  return product_type == "1" ? netbar_app_id_ : app_id_;
}

// Type "2" gets the default value here; its own is returned by GetProduct2BusiType.
std::string ServiceEnvironment::GetBusiType(const std::string& product_type) const {
  return product_type == "1" ? netbar_busi_type_ : busi_type_;
}

}  // namespace kd_common
