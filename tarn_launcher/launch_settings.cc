// CoreWrapper: the command line (auto-login token, resume argument) and the channel getters.
#include <json/json.h>

#include <filesystem>
#include <memory>

#include "kd_common/curl/http_request.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "tarn_launcher/tarn_launcher.h"

namespace {

constexpr const wchar_t kAutoLoginMarker[] = L"-autologin:";
constexpr size_t kNameBuffer = 64;
constexpr const wchar_t kDefaultTrayName[] = L"Tarn";
// The longest resume argument handed over: a Windows command line holds 32,767 characters, and
// Linux refuses a single argument over 128 KiB. Notes that would make it longer travel in
// kNotesFileName in the update folder, with as much of them as fits in the argument itself.
constexpr size_t kMaxResumeArgument = 32000;
constexpr const char kNotesFileName[] = "__update__.notes";
constexpr const char kNotesFileMember[] = "update_content_file";
constexpr const char kNotesDigestMember[] = "update_content_md5";
// The version the version answer offered, which a signed list must name; carried only where
// release keys are configured.
constexpr const char kReleaseVersionMember[] = "release_version";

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

// The first bytes of UTF-8 text, at most count, never ending inside a character.
std::string utf8_prefix(const std::string& text, size_t count) {
  if (count >= text.size()) return text;
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  return text.substr(0, count);
}

std::string notes_digest(const std::string& notes) {
  char hex[33] = {};
  if (!kd_common::md5_buffer_hex(hex, notes.data(), notes.size())) return std::string();
  return hex;
}

// A name the resume argument gives for a file in the update folder: one plain file name.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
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
  TakeNotesFile(string_member(resume, kNotesFileMember), string_member(resume, kNotesDigestMember));
  is_gray_update_ = int_member(resume, "is_gray_update");
  offered_version_ = int_member(resume, kReleaseVersionMember);
  update_type = int_member(resume, "update_type");
  start_mode = MODE_RESUMED;
}

std::string CoreWrapper::ResumeText(const std::string& notes, bool notes_in_file) const {
  Json::Value resume(Json::objectValue);
  resume["is_gray_update"] = is_gray_update_;
  resume["update_content"] = notes;
  resume["update_type"] = update_type;
  resume["xml_url"] = update_list_url_;
  if (ReleasesSigned()) resume[kReleaseVersionMember] = offered_version_;
  if (notes_in_file) {
    resume[kNotesFileMember] = kNotesFileName;
    resume[kNotesDigestMember] = notes_digest(update_content_);
  }
  return compact(resume);
}

std::wstring CoreWrapper::BuildResumeArgument() {
  std::string plain = ResumeText(update_content_, false);
  // Enciphering keeps the length; hexadecimal doubles it.
  if (plain.size() * 2 > kMaxResumeArgument) {
    const std::string path = kd_common::wide_to_ansi(NotesFilePath(kNotesFileName));
    const bool stored =
        !update_dir_.empty() &&
        kd_common::os::replace_file(path, update_content_.data(), update_content_.size());
    if (!stored)
      KD_LOG(kd_common::LOG_LEVEL_WARN, "release notes could not be stored in %s: the updater "
             "copy shows their beginning", kd_common::wide_to_utf8(NotesFilePath(kNotesFileName)).c_str());
    // Escapes may lengthen the text: halve what is kept until the argument fits.
    size_t kept = kMaxResumeArgument / 2;
    do {
      kept /= 2;
      plain = ResumeText(utf8_prefix(update_content_, kept), stored);
    } while (plain.size() * 2 > kMaxResumeArgument && kept > 0);
  }
  const std::string& key = kd_common::ServiceEnvironment::Instance().data_key();
  return kd_common::ansi_to_wide(
      kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size()));
}

std::wstring CoreWrapper::NotesFilePath(const std::string& name) const {
  return update_dir_ + kd_common::utf8_to_wide(name);
}

bool CoreWrapper::RenameLaunch() {
  if (LauncherCoreWrapper::RenameLaunch()) return true;
  // No copy will read the notes handed to it.
  const int error = errno;
  RemoveNotesFile();
  errno = error;
  return false;
}

void CoreWrapper::RemoveNotesFile() {
  std::error_code error;
  std::filesystem::remove(kd_common::os::filesystem_path(kd_common::wide_to_ansi(
                              NotesFilePath(kNotesFileName))),
                          error);
}

void CoreWrapper::TakeNotesFile(const std::string& name, const std::string& digest) {
  if (name.empty() || update_dir_.empty()) return;
  if (!is_plain_file_name(name)) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "resume argument names no notes file: %s",
           kd_common::clip_for_log(name).c_str());
    return;
  }
  const std::string path = kd_common::wide_to_ansi(NotesFilePath(name));
  std::string notes;
  const kd_common::os::ReadStatus status =
      kd_common::os::read_file(path, kd_common::kAnswerBodyLimit + 1, &notes);
  std::error_code error;
  std::filesystem::remove(kd_common::os::filesystem_path(path), error);
  // The notes came in a version answer, so they are no longer than one; a file that is not the
  // one written for this hand-over leaves the beginning that the argument carries.
  if (status != kd_common::os::ReadStatus::kOk || notes.size() > kd_common::kAnswerBodyLimit ||
      kd_common::to_upper(notes_digest(notes)) != kd_common::to_upper(digest)) {
    KD_LOG(kd_common::LOG_LEVEL_WARN, "release notes file %s unreadable or not this hand-over's: "
           "showing the %zu bytes the argument carries", kd_common::clip_for_log(path).c_str(),
           update_content_.size());
    return;
  }
  update_content_ = std::move(notes);
  KD_LOG(kd_common::LOG_LEVEL_INFO, "release notes taken from %s: %zu bytes",
         kd_common::clip_for_log(path).c_str(), update_content_.size());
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
