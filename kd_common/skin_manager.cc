// Channel branding: the channel-package query, the skin packages and the logo copy.
#include "kd_common/skin_manager.h"

#include <json/json.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "kd_common/curl/http_request.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/desktop_database.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"

namespace {

namespace fs = std::filesystem;
using kd_common::LOG_LEVEL_ERROR;
using kd_common::LOG_LEVEL_INFO;
using kd_common::LOG_LEVEL_WARN;

// The branding statements that readers of the log know by their source file and line.
constexpr const char kLogSource[] = "skin_manager.cpp";
// Fixed numbers rather than __LINE__, so edits to the code leave the logged positions unchanged.
constexpr int kLoadSkinLine = 70;
constexpr int kParseFailedLine = 94;
constexpr int kRetFailedLine = 99;
constexpr int kRecvErrorLine = 144;
constexpr int kUnzipErrorLine = 290;

constexpr long kRequestSeconds = 5;
constexpr size_t kNameBuffer = 256;
constexpr const char kNetbarProduct[] = "1";
constexpr const char kMissingObject[] = "NoSuchKey";
constexpr const wchar_t kUpdateSkin[] = L"skinex.zip";
constexpr const wchar_t kInstallSkin[] = L"skinun.zip";
constexpr const wchar_t kLogoFile[] = L"logo.ico";
constexpr size_t kLogoCopyNameLength = 5;

std::string native(const std::wstring& path) { return kd_common::wide_to_ansi(path); }
fs::path fs_path(const std::wstring& path) { return kd_common::os::filesystem_path(native(path)); }

// Anything at all: a folder or a link in place of a package or a logo counts as there.
bool path_exists(const std::wstring& path) {
  std::error_code error;
  // The error_code form does not throw on a file system error; a path that cannot be examined
  // counts as absent.
  return fs::exists(fs_path(path), error);
}

void remove_file(const std::wstring& path) {
  std::error_code error;
  // Not recursive: a folder goes only when it is empty. A failure is ignored, so a caller that
  // depends on the result has to look again, as StorePackage does.
  fs::remove(fs_path(path), error);
}

bool parse_json(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

std::string string_member(const Json::Value& object, const char* name) {
  // JsonCpp's lookup by name is meant for objects, so other values are turned away first. A
  // missing member and one of another type both read as "".
  if (!object.isObject()) return std::string();
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

// Also used for MD5 text, whose hex digits may come in either case.
bool equals_no_case(const std::string& a, const std::string& b) {
  return kd_common::to_lower(a) == kd_common::to_lower(b);
}

// RFC 3986: everything but the unreserved characters as %XX.
std::string percent_encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Unsigned, because a negative char shifted right would index before kHex. A space becomes %20
    // and the byte 0xE4 becomes %E4.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// GETs a skin package; false when nothing came. The address comes from the service's answer.
bool fetch_package(const std::string& url, std::string* body) {
  const kd_common::HttpBounds bounds{kMaxSkinPackageBytes, kd_common::UrlOrigin::kService};
  return kd_common::HttpGet(url, *body, kRequestSeconds, nullptr, false, bounds) != 0;
}

// A recorded logo copy is a bare file name in res/; anything else is not ours to touch.
bool is_plain_file_name(const std::wstring& name) {
  // The name is read from config.ini and ends up in remove_file, so "../x.ico" would otherwise
  // delete a file outside res/.
  return !name.empty() && name != L"." && name != L".." &&
         name.find_first_of(L"/\\") == std::wstring::npos;
}

}  // namespace

SkinManager::SkinManager(LogoExtractor extractor, std::wstring install_dir,
                         std::wstring shortcut_target)
    : extractor_(std::move(extractor)),
      install_dir_(std::move(install_dir)),
      shortcut_target_(std::move(shortcut_target)) {
  // Empty arguments stand for the running installation: its own folder, and its own executable as
  // the target of the shortcuts.
  if (install_dir_.empty()) install_dir_ = kd_common::get_install_dir();
  if (shortcut_target_.empty())
    shortcut_target_ = kd_common::get_install_dir_slash() + kd_common::get_own_file_name();
}

// Has to run before the other steps, which take their paths, the channel's identity and the
// fallback names from here. Text that is not JSON changes nothing, so the members keep their
// earlier values.
void SkinManager::InitChannel(const std::string& channel_json, const std::wstring& default_name) {
  Json::Value root;
  if (!parse_json(channel_json, &root)) return;
  busi_type_ = string_member(root, "busi_type");
  channel_name_ = string_member(root, "channel_name");
  product_type_ = string_member(root, "product_type");
  version_ = root.isObject() && root["version"].isInt() ? root["version"].asInt() : 0;

  const std::string resources_busi_type =
      kd_common::ServiceEnvironment::Instance().GetProduct2BusiType();
  // The empty test matters: without it a channel lacking busi_type would equal an unset service
  // value and be sent to the resources folder.
  const bool in_resources =
      !resources_busi_type.empty() && equals_no_case(busi_type_, resources_busi_type);
  channel_config_path_ =
      install_dir_ + (in_resources ? L"/resources/channelconfig.cfg" : L"/channelconfig.cfg");
  config_path_ = install_dir_ + L"/config/config.ini";
  resource_dir_ = install_dir_ + L"/res";
  std::error_code error;
  // Packages and logos are written here later. A folder that cannot be made is not reported at
  // this point; the writes into it fail instead.
  if (!fs::is_directory(fs_path(resource_dir_), error))
    fs::create_directories(fs_path(resource_dir_), error);
  logo_path_ = ResourcePath(kLogoFile);
  // Read before UpdateShortcut overwrites the same key, so this is the name left by the previous
  // run. UpdateMenuEntry needs it to find the entry to take away.
  stored_shortcut_name_ = kd_common::profile_read_string(channel_config_path_, L"shortcut",
                                                         L"name", default_name, kNameBuffer);
  default_name_ = default_name;
}

std::string SkinManager::ChannelRequestUrl() const {
  // Encoding keeps a '&', '=' or space in the channel name inside the one parameter.
  return kd_common::format_text(
      "%s?packageName=%s",
      kd_common::ServiceEnvironment::Instance().GetChannelPackageConfUrl().c_str(),
      percent_encode(channel_name_).c_str());
}

// Asks the service for the channel's branding, then fetches the packages it names. True says only
// that no exception came: a failed request, a refused answer and a failed download all give true
// as well.
bool SkinManager::LoadSkin() {
  try {
    const std::string url = ChannelRequestUrl();
    const std::string header = kd_common::format_text(
        "%s\r\nversion:%d",
        kd_common::ServiceEnvironment::Instance().MakeRequestHeader(product_type_).c_str(),
        version_);
    std::string body;
    // The address is made from the installation's own settings.
    const kd_common::HttpBounds bounds{kd_common::kAnswerBodyLimit,
                                       kd_common::UrlOrigin::kConfiguration};
    kd_common::HttpGetWithHeaders(url, header, body, kRequestSeconds, false, bounds);
    KD_LOG_AT(kLogSource, kLoadSkinLine, LOG_LEVEL_INFO, "LoadSkin recv[%s][%s]",
              header.c_str(), kd_common::clip_for_log(body).c_str());
    // An empty body must not reach ParseData, which would go on to remove the packages and the
    // logo when no address is known. Being offline thus leaves the present branding in place.
    if (!body.empty() && ParseData(body)) {
      DownloadUpdateSkin();
      DownloadInstallSkin();
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Takes over the branding members from an answer with a true "success" and a non-null "retData";
// anything else leaves them as they were. The clean-up at the end runs in either case.
bool SkinManager::ParseData(const std::string& response) {
  bool accepted = false;
  Json::Value root;
  if (!parse_json(response, &root)) {
    KD_LOG_AT(kLogSource, kParseFailedLine, LOG_LEVEL_ERROR, "parse data failed");
  } else if (root.isObject() && root["success"].isBool() && root["success"].asBool()) {
    const Json::Value& data = root["retData"];
    if (!data.isNull()) {
      // All six are assigned, so a member left out of a new answer clears the value of an earlier
      // one.
      update_skin_url_ = string_member(data, "updateBagPath");
      update_skin_md5_ = string_member(data, "updateBagMd5");
      install_skin_url_ = string_member(data, "installUninstallBagPath");
      install_skin_md5_ = string_member(data, "installUninstallBagMd5");
      shortcut_name_ = kd_common::utf8_to_wide(string_member(data, "shortcutName"));
      tray_name_ = kd_common::utf8_to_wide(string_member(data, "trayName"));
      accepted = true;
    }
  } else {
    KD_LOG_AT(kLogSource, kRetFailedLine, LOG_LEVEL_ERROR, "ret failed");
  }
  // No package offered (or no answer to take them from): the channel has no branding of its own.
  if (update_skin_url_.empty() && install_skin_url_.empty()) {
    // The test looks at the members, not at accepted: addresses kept from an earlier answer
    // protect the files when a later one is bad. One address of the two is enough to keep
    // everything.
    RemoveSkinPackages();
    RemoveLogo();
  }
  return accepted;
}

bool SkinManager::DownloadUpdateSkin() {
  if (update_skin_url_.empty()) return true;
  const std::wstring package = ResourcePath(kUpdateSkin);
  // A package already on disk with the announced digest is not fetched again, and its logo is not
  // extracted again either.
  if (CheckFileMd5(package, update_skin_md5_)) return true;
  std::string body;
  if (!fetch_package(update_skin_url_, &body)) return false;
  // The storage service's answer for a missing object; the package we have stays.
  if (body.find(kMissingObject) != std::string::npos) {
    // Caught before StorePackage, so the log shows the service's answer instead of a digest
    // mismatch.
    KD_LOG_AT(kLogSource, kRecvErrorLine, LOG_LEVEL_ERROR, "recv error[%s]",
              kd_common::clip_for_log(body).c_str());
    return false;
  }
  return StorePackage(body, update_skin_md5_, package);
}

bool SkinManager::DownloadInstallSkin() {
  if (install_skin_url_.empty()) return true;
  const std::wstring package = ResourcePath(kInstallSkin);
  if (CheckFileMd5(package, install_skin_md5_)) return true;
  std::string body;
  if (!fetch_package(install_skin_url_, &body)) return false;
  // No test for the missing-object answer here: such a body fails the digest comparison in
  // StorePackage, and the old package stays just the same.
  return StorePackage(body, install_skin_md5_, package);
}

bool SkinManager::StorePackage(const std::string& body, const std::string& md5,
                               const std::wstring& path) {
  // 32 hex digits and the terminating zero.
  char digest[33] = {0};
  kd_common::md5_buffer_hex(digest, body.data(), body.size());
  // A package announced without a digest is refused, not stored unchecked. The comparison comes
  // before the write, so a bad download never replaces a good package.
  if (md5.empty() || !equals_no_case(digest, md5)) {
    KD_LOG(LOG_LEVEL_ERROR, "package md5 mismatch[%s][%s]", digest,
           kd_common::clip_for_log(md5).c_str());
    return false;
  }
  if (!kd_common::os::replace_file(native(path), body.data(), body.size(), 0644)) return false;
  // The result says nothing, being true on every path; whether the package was refused shows in
  // whether its file is still there.
  ExtractLogo(path);
  return path_exists(path);  // a refused package is gone again
}

// Unpacks logo.ico into res/, copies it under a random name and records that name in config.ini.
// It returns true whatever happens; the outcome lies in the files, logo_path_ and the recorded
// name.
bool SkinManager::ExtractLogo(const std::wstring& package) {
  if (!path_exists(package)) return true;
  // Without an extractor the package counts as unreadable: the logo goes, the package stays.
  const LogoExtraction extraction =
      extractor_ ? extractor_(package, kLogoFile, resource_dir_, kMaxSkinFileBytes)
                 : LogoExtraction::kUnreadable;
  if (extraction == LogoExtraction::kTooLarge) {
    // The extractor named the entry. The package goes too: a window would open it otherwise.
    KD_LOG(LOG_LEVEL_ERROR, "skin package refused, a logo is past %llu bytes[%s]",
           static_cast<unsigned long long>(kMaxSkinFileBytes), native(package).c_str());
    remove_file(package);
    RemoveLogo();
    return true;
  }
  if (extraction != LogoExtraction::kDone) {
    KD_LOG_AT(kLogSource, kUnzipErrorLine, LOG_LEVEL_ERROR, "unzip logo error");
    RemoveLogo();
    return true;
  }
  // The old copy goes before the new name is recorded. Once the key is overwritten nothing refers
  // to that file any more, and each new logo would leave one behind in res/.
  const std::wstring current = GetLogoPath();
  if (!current.empty() && path_exists(current)) remove_file(current);
  const std::wstring copy_name =
      kd_common::ansi_to_wide(kd_common::random_text(kLogoCopyNameLength)) + L".ico";
  if (!CopyLogo(copy_name)) {
    RemoveLogo();
    return true;
  }
  logo_path_ = ResourcePath(copy_name.c_str());
  // This key is what later runs go by: GetLogoPath reads it rather than logo_path_, which lasts
  // only as long as the object.
  kd_common::profile_write_string(config_path_, L"skin", L"logo", copy_name);
  return true;
}

// False only for a logo past the bound, upon which ExtractLogo removes the logo files.
bool SkinManager::CopyLogo(const std::wstring& copy_name) {
  const fs::path logo = fs_path(ResourcePath(kLogoFile));
  std::error_code error;
  // A logo.ico left by an earlier release that knew no bound is not copied whatever its size.
  const bool regular = fs::is_regular_file(logo, error);
  const uintmax_t size = regular ? fs::file_size(logo, error) : 0;
  // On failure file_size returns the largest uintmax_t; the !error test keeps that from being
  // taken for a huge logo.
  if (regular && !error && size > kMaxSkinFileBytes) {
    KD_LOG(LOG_LEVEL_ERROR, "logo refused, %llu bytes past the bound of %llu[%s]",
           static_cast<unsigned long long>(size),
           static_cast<unsigned long long>(kMaxSkinFileBytes),
           native(ResourcePath(kLogoFile)).c_str());
    return false;
  }
  fs::copy_file(logo, fs_path(ResourcePath(copy_name.c_str())),
                fs::copy_options::overwrite_existing, error);
  // A failed copy is not reported. UpdateShortcut checks that the recorded file exists and goes
  // without an icon otherwise.
  return true;
}

// Gives the path of the recorded copy, or an empty one when no name is recorded or the name is not
// a plain file name. The file itself may be gone, so callers test for it.
std::wstring SkinManager::GetLogoPath() {
  const std::wstring name =
      kd_common::profile_read_string(config_path_, L"skin", L"logo", L"", kNameBuffer);
  return is_plain_file_name(name) ? ResourcePath(name.c_str()) : std::wstring();
}

// Removes both the recorded copy and logo.ico, but leaves the name in config.ini.
void SkinManager::RemoveLogo() {
  const std::wstring copy = GetLogoPath();
  if (!copy.empty() && path_exists(copy)) remove_file(copy);
  const std::wstring logo = ResourcePath(kLogoFile);
  if (path_exists(logo)) remove_file(logo);
}

void SkinManager::RemoveSkinPackages() {
  for (const wchar_t* name : {kUpdateSkin, kInstallSkin}) {
    const std::wstring package = ResourcePath(name);
    if (path_exists(package)) remove_file(package);
  }
}

bool SkinManager::CheckFileMd5(const std::wstring& path, const std::string& md5) {
  // An empty digest never matches, so the package is fetched and then refused by StorePackage.
  if (!path_exists(path) || md5.empty()) return false;
  const std::wstring digest = kd_common::file_md5_stream(path);
  return !digest.empty() && equals_no_case(kd_common::wide_to_ansi(digest), md5);
}

std::wstring SkinManager::ResourcePath(const wchar_t* file_name) const {
  return resource_dir_ + L"/" + file_name;
}

// Replaces our desktop shortcuts and menu entry with ones under the current name, then records
// that name. Old entries go first, so a renamed channel does not end up with two. It returns true
// on every path, a refused name included.
bool SkinManager::UpdateShortcut() {
  if (product_type_ == kNetbarProduct) return true;
  // With no name from the service the stored one is used again, which InitChannel filled with the
  // default if none was stored.
  if (shortcut_name_.empty()) shortcut_name_ = stored_shortcut_name_;
  // The name comes from the service: it names a file, never a path.
  if (shortcut_name_.find_first_of(L"/\\") != std::wstring::npos) {
    KD_LOG(LOG_LEVEL_ERROR, "shortcut name refused[%s]",
           kd_common::clip_for_log(kd_common::wide_to_utf8(shortcut_name_)).c_str());
    return true;
  }
  const std::string user_desktop = native(kd_common::get_desktop_dir());
  const std::string common_desktop = native(kd_common::get_common_desktop_dir());
  const std::string name = native(shortcut_name_);
  const std::string link = kd_common::os::desktop_file_name(name);
  const std::string default_link = kd_common::os::desktop_file_name(native(default_name_));
  const std::wstring logo = GetLogoPath();
  // A recorded logo whose file is gone gives an empty icon rather than a dead path.
  const std::string icon = !logo.empty() && path_exists(logo) ? native(logo) : std::string();
  // When both desktops are one folder the all-users steps below cover it.
  if (!user_desktop.empty() && user_desktop != common_desktop)
    RemoveOwnEntry(user_desktop + "/" + link);
  if (!common_desktop.empty()) {
    RemoveOwnEntry(common_desktop + "/" + link);
    // The default name's shortcut goes too, unless it shares the file name just handled.
    if (default_link != link) RemoveOwnEntry(common_desktop + "/" + default_link);
    // An entry that is not ours keeps the name: no shortcut of ours is made over it.
    if (OwnerOf(common_desktop + "/" + link) == kd_common::os::EntryOwner::kAbsent) {
      kd_common::os::create_desktop_shortcut(native(shortcut_target_), common_desktop, name, {},
                                             std::string(), name, icon);
    }
  }
  UpdateMenuEntry(name, icon);
  // Last, since the work above still needs the old name. stored_shortcut_name_ is not updated; the
  // next InitChannel picks the new name up from the file.
  kd_common::profile_write_string(channel_config_path_, L"shortcut", L"name", shortcut_name_);
  return true;
}

void SkinManager::UpdateMenuEntry(const std::string& name, const std::string& icon) {
  namespace os = kd_common::os;
  const std::string menu = os::application_menu_dir();
  if (menu.empty()) return;
  const std::string file = os::menu_file_name(name);
  // Gathers whether any file in the menu folder was removed or written, so that the desktop
  // database is refreshed only then.
  bool changed = false;
  // The entries of earlier names go, as the shortcut of the default name does on the desktop.
  for (const std::wstring& earlier : {stored_shortcut_name_, default_name_}) {
    const std::string earlier_file = os::menu_file_name(native(earlier));
    // File names are compared, so an earlier name that maps to the current file is kept and
    // refreshed in place. With "A" stored, "B" as default and "B" now wanted, only A's entry is
    // removed.
    if (!earlier.empty() && earlier_file != file)
      changed |= RemoveOwnEntry(menu + "/" + earlier_file);
  }
  const std::string path = menu + "/" + file;
  // A foreign entry under our file name is left as it is, but removals made above still lead to a
  // refresh.
  if (OwnerOf(path) == os::EntryOwner::kForeign) {
    KD_LOG(LOG_LEVEL_WARN, "desktop entry not ours, left[%s]", path.c_str());
  } else {
    const os::EntryWrite written =
        os::refresh_menu_entry(native(shortcut_target_), menu, name, name, icon);
    if (written == os::EntryWrite::kFailed)
      KD_LOG(LOG_LEVEL_WARN, "menu entry not written[%s]", path.c_str());
    changed |= written == os::EntryWrite::kWritten;
  }
  if (!changed) return;
  const os::DatabaseRefresh refreshed = os::refresh_desktop_database(menu);
  // Without the tool desktops read the folder itself: nothing is amiss.
  if (refreshed != os::DatabaseRefresh::kDone && refreshed != os::DatabaseRefresh::kToolMissing)
    KD_LOG(LOG_LEVEL_WARN, "desktop database not refreshed[%s][%s]",
           os::database_refresh_text(refreshed), menu.c_str());
}

kd_common::os::EntryOwner SkinManager::OwnerOf(const std::string& path) const {
  // Judged by the same target that new entries are created with; passing another target to the
  // constructor changes which entries count as ours.
  return kd_common::os::desktop_entry_owner(path, native(shortcut_target_));
}

// True only when a file really went, which UpdateMenuEntry counts as a change. An absent entry, a
// foreign one and a failed removal all give false.
bool SkinManager::RemoveOwnEntry(const std::string& path) {
  switch (OwnerOf(path)) {
    case kd_common::os::EntryOwner::kOurs: {
      std::error_code error;
      return fs::remove(kd_common::os::filesystem_path(path), error);
    }
    case kd_common::os::EntryOwner::kForeign:
      KD_LOG(LOG_LEVEL_WARN, "desktop entry not ours, left[%s]", path.c_str());
      return false;
    case kd_common::os::EntryOwner::kAbsent:
      return false;
  }
  return false;
}

// Writes the tray name beside the shortcut name in the channel's configuration; product type "1"
// is left untouched, as in UpdateShortcut.
bool SkinManager::UpdateTrayName() {
  if (product_type_ == kNetbarProduct) return true;
  // The default name, not the stored one: a channel without a tray name gets the product's.
  const std::wstring name = tray_name_.empty() ? default_name_ : tray_name_;
  kd_common::profile_write_string(channel_config_path_, L"tray", L"name", name);
  return true;
}
