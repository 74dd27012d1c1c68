// CoreWrapper: the command line (auto-login token, resume argument) and the channel getters.
#include <json/json.h>

#include <memory>

#include "kd_common/curl/service_environment.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"

namespace {

constexpr const wchar_t kAutoLoginMarker[] = L"-autologin:";
constexpr size_t kNameBuffer = 64;
constexpr const wchar_t kDefaultTrayName[] = L"Tarn";

// The resume argument's plain form is JSON and nothing else (a line feed may follow).
bool parse_object(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors) && root->isObject();
}

// Texts are copied byte for byte: without emitUTF8 the writer turns bytes that are no UTF-8
// into other characters, and the updater copy would read another list URL.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

std::string string_member(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

int32_t int_member(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isInt() ? value.asInt() : 0;
}

// The token after the marker, up to a line break (a value ends at its line).
std::wstring auto_login_token(const std::wstring& argument) {
  const size_t marker = argument.find(kAutoLoginMarker);
  std::wstring token = argument.substr(marker + (sizeof(kAutoLoginMarker) / sizeof(wchar_t) - 1));
  const size_t line_break = token.find_first_of(L"\r\n");
  if (line_break != std::wstring::npos) token.resize(line_break);
  return token;
}

}  // namespace

std::wstring CoreWrapper::ChannelConfigPath() const {
  return InstallDir() + L"/channelconfig.cfg";
}

void CoreWrapper::ParseCmd() {
  KD_LOG(kd_common::LOG_LEVEL_INFO, "argc = %d", static_cast<int>(arguments_.size()));
  if (arguments_.empty()) {
    start_mode = MODE_NORMAL;
    return;
  }
  if (arguments_.size() >= 2 && arguments_[1].find(kAutoLoginMarker) != std::wstring::npos) {
    // A failed write only loses the token; the start goes on. The token logs the user in:
    // other users of the machine must not read it.
    kd_common::profile_write_string(ChannelConfigPath(), L"channel", L"kd_token",
                                    auto_login_token(arguments_[1]),
                                    kd_common::ProfileAccess::kOwnerOnly);
    start_mode = MODE_NORMAL;
    return;
  }

  const std::wstring& argument = arguments_[0];
  KD_LOG(kd_common::LOG_LEVEL_INFO, "cmd = %s", kd_common::wide_to_utf8(argument).c_str());
  const std::string hex = kd_common::wide_to_ansi(argument);
  const std::string& key = kd_common::ServiceEnvironment::Instance().data_key();
  const std::string decoded = kd_common::DecryptFromHex(hex.data(), hex.size(), key.data(),
                                                        key.size());
  KD_LOG(kd_common::LOG_LEVEL_INFO, "cmd = %s",
         kd_common::wide_to_utf8(kd_common::ansi_to_wide(decoded)).c_str());

  Json::Value resume;
  // The text ends at its first zero byte, as a C string would.
  if (!parse_object(std::string(decoded.c_str()), &resume)) {
    start_mode = MODE_NORMAL;
    return;
  }
  update_list_url_ = string_member(resume, "xml_url");
  update_content_ = string_member(resume, "update_content");
  is_gray_update_ = int_member(resume, "is_gray_update");
  update_type = int_member(resume, "update_type");
  start_mode = MODE_RESUMED;
}

std::wstring CoreWrapper::BuildResumeArgument() {
  Json::Value resume(Json::objectValue);
  resume["is_gray_update"] = is_gray_update_;
  resume["update_content"] = update_content_;
  resume["update_type"] = update_type;
  resume["xml_url"] = update_list_url_;
  const std::string plain = compact(resume);
  const std::string& key = kd_common::ServiceEnvironment::Instance().data_key();
  return kd_common::ansi_to_wide(
      kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size()));
}

std::string CoreWrapper::GetChannelName() {
  return kd_common::wide_to_ansi(kd_common::profile_read_string(
      ChannelConfigPath(), L"channel", L"from", kd_common::utf8_to_wide(kBaseChannel),
      kNameBuffer));
}

std::wstring CoreWrapper::GetTrayName() {
  const std::wstring path = ChannelConfigPath();
  std::wstring name =
      kd_common::profile_read_string(path, L"tray", L"name", kDefaultTrayName, kNameBuffer);
  if (name.empty())
    name = kd_common::profile_read_string(path, L"shortcut", L"name", kDefaultTrayName,
                                          kNameBuffer);
  return name;
}
