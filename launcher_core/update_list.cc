// The update list: fetch, parse, the package/single-file filters and the download list.
#include <algorithm>
#include <cstdint>

#include "kd_common/curl/http_request.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_core/installed_digests.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/list_reader.h"
#include "launcher_core/paths.h"
#include "launcher_core/service_request.h"
#include "kd_common/xml_text.h"

namespace {

using launcher_core::Contains;
using launcher_core::EqualsNoCase;
using launcher_core::PathExists;

constexpr size_t kHotUpdateBuffer = 1024;
// Room for a digest the launcher wrote itself, and for no more.
constexpr size_t kDigestBuffer = 64;
constexpr int32_t kExternalComponent = 1;
constexpr int32_t kProductFile = 0;
constexpr const wchar_t* kProductPackage = L"product.zip";
constexpr const wchar_t* kExternalPackage = L"third_party.zip";
constexpr const wchar_t* kPackageMark = L".zip";
// Single files that an installation may hold without the product being installed.
constexpr const wchar_t* kNotInstallSigns[] = {L"getmacaddress.bat", L"launcher.exe"};

// A decimal number of digits only; false for anything else, an overflow included.
bool ParseDecimal(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// *total + size, false when that does not fit in 64 bits.
bool AddSize(int64_t* total, int64_t size) { return !__builtin_add_overflow(*total, size, total); }

// The sizes of a list add up within 64 bits (each is above 0 once parsed).
bool SizesAddUp(const std::vector<UpdateItem>& items) {
  int64_t total = 0;
  for (const UpdateItem& item : items)
    if (!AddSize(&total, item.size)) return false;
  return true;
}

const std::vector<std::string>& ListSections() {
  static const std::vector<std::string> sections = {"ZipFiles", "Product"};
  return sections;
}

// Reads text as a list document unless it nests deeper than any real list: the reader recurses
// once per level, and a document of some ten thousand levels would exhaust the stack.
enum class ListDocument { kRead, kTooDeep, kBroken };
ListDocument OpenListDocument(const std::string& text, launcher_core::ListReader* reader) {
  if (!kd_common::NestingWithin(text, LauncherCoreWrapper::kMaxListNesting))
    return ListDocument::kTooDeep;
  return reader->Open(text, ListSections()) ? ListDocument::kRead : ListDocument::kBroken;
}

// Upper-case MD5 of every byte of the list; "" for an empty one.
std::string ListDigest(const std::string& text) {
  char hex[33] = {};
  return kd_common::md5_buffer_hex(hex, text.data(), text.size()) ? std::string(hex, 32)
                                                                   : std::string();
}

// Removes the entries matching pred, in place (a list may be large); true when one was removed.
template <typename Pred>
bool RemoveEntries(std::vector<UpdateItem>& items, Pred pred) {
  const size_t before = items.size();
  items.erase(std::remove_if(items.begin(), items.end(), pred), items.end());
  return items.size() != before;
}

}  // namespace

int32_t LauncherCoreWrapper::InitUpdateList(const std::string& url) {
  try {
    const std::unique_ptr<launcher_core::BackgroundGet> signature = FetchSignature(url);
    std::string body;
    const int code = launcher_core::GetWithRetry(url, std::string(), ListBounds(url), &body);
    if (code != 0) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "InitUpdateList code[%d], xml_url[%s]recv[%s]", code,
             kd_common::clip_for_log(url).c_str(), kd_common::clip_for_log(body).c_str());
      return UPDATE_ERR_LIST;
    }
    list_wholly_current_ = false;
    // A refused list is one that cannot be read: nothing of it is taken.
    if (!AcceptRelease(url, body, signature.get())) return UPDATE_ERR_LIST_PARSE;
    list_digest_ = ListDigest(body);
    const int32_t r = ReadUpdateList(body);
    if (r != 0)
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list unreadable: %s recv[%s]",
             kd_common::clip_for_log(url).c_str(), kd_common::clip_for_log(body).c_str());
    // The list text is no longer needed; a large one should not stay while every installed
    // file is digested.
    std::string().swap(body);
    if (r != 0) return r;
    return SignedEntriesComplete(url) ? ProcessUpdateList() : UPDATE_ERR_LIST_PARSE;
  } catch (...) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "InitUpdateList error[%s]",
           kd_common::clip_for_log(url).c_str());
    return UPDATE_ERR_EXCEPTION;
  }
}

kd_common::HttpBounds LauncherCoreWrapper::ListBounds(const std::string& url) {
  // Only the list the installation names itself ([General] xml_url) may be a local file; any
  // other address is the service's and must be http or https. Decided from the configuration
  // each time, so an updater copy, handed the address on its command line, decides alike.
  const std::wstring configured = ConfiguredListUrl();
  const bool own = !configured.empty() && kd_common::wide_to_utf8(configured) == url;
  return {kd_common::kListBodyLimit,
          own ? kd_common::UrlOrigin::kConfiguration : kd_common::UrlOrigin::kService};
}

int32_t LauncherCoreWrapper::ParseUpdateList(const std::string& text) {
  list_wholly_current_ = false;
  signed_serial_ = -1;
  list_digest_ = ListDigest(text);
  const int32_t r = ReadUpdateList(text);
  return r != 0 ? r : ProcessUpdateList();
}

int32_t LauncherCoreWrapper::ReadUpdateList(const std::string& text) {
  const int32_t r = ReadListEntries(text);
  // A list that could not be read whole leaves none of its entries: what was read of it may be
  // most of the memory the process has (a list that ran out of it), and nothing may use it.
  if (r != 0) std::vector<UpdateItem>().swap(update_items_);
  return r;
}

int32_t LauncherCoreWrapper::ReadListEntries(const std::string& text) {
  // One read serves both sections.
  launcher_core::ListReader reader;
  const ListDocument document = OpenListDocument(text, &reader);
  if (document == ListDocument::kTooDeep)
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list nested deeper than %zu levels",
           LauncherCoreWrapper::kMaxListNesting);
  if (document != ListDocument::kRead) return UPDATE_ERR_LIST_PARSE;
  try {
    update_items_.reserve(update_items_.size() + reader.EntryCount("ZipFiles") +
                          reader.EntryCount("Product"));
  } catch (...) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "FormatUpdateList error[%s]",
           kd_common::clip_for_log(text).c_str());
    return UPDATE_ERR_EXCEPTION;
  }
  int32_t r = FormatUpdateList(reader, text, "ZipFiles");
  if (r != 0) return r;
  r = FormatUpdateList(reader, text, "Product");
  if (r != 0) return r;
  // Refused before anything on disk is touched for it.
  if (!SizesAddUp(update_items_)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list sizes exceed 64 bits");
    update_items_.clear();
    return UPDATE_ERR_LIST_PARSE;
  }
  return 0;
}

int32_t LauncherCoreWrapper::ProcessUpdateList() {
  RemoveStaleExternalComponents();
  if (update_items_.empty()) return 0;
  FilterExternalPackage();
  FilterProductPackage();
  OnUpdateListReady();
  return BuildDownloadList();
}

int32_t LauncherCoreWrapper::FormatUpdateList(const std::string& text,
                                              const std::string& section) {
  launcher_core::ListReader reader;
  if (OpenListDocument(text, &reader) != ListDocument::kRead) return UPDATE_ERR_LIST_PARSE;
  return FormatUpdateList(reader, text, section);
}

int32_t LauncherCoreWrapper::FormatUpdateList(const launcher_core::ListReader& reader,
                                              const std::string& text,
                                              const std::string& section) {
  try {
    reader.ForEachEntry(section, [this](const launcher_core::ListEntryText& entry) {
      const std::wstring list_name = kd_common::utf8_to_wide(entry.name);
      const std::wstring name = launcher_core::WithSlashes(list_name);
      const std::wstring md5 = kd_common::utf8_to_wide(entry.md5);
      int64_t size = 0;
      if (!ParseDecimal(entry.size, &size)) size = 0;
      int64_t type_value = 0;
      if (!entry.type.empty() && !ParseDecimal(entry.type, &type_value)) size = 0;
      // No list fills a second address.
      if (name.empty() || md5.empty() || entry.url.empty() || size <= 0) return;
      if (!launcher_core::IsContainedName(name)) {
        KD_LOG(kd_common::LOG_LEVEL_ERROR, "FormatUpdateList dropped a name outside the "
               "installation: %s", kd_common::clip_for_log(entry.name).c_str());
        return;
      }
      UpdateItem item(name, name != list_name ? list_name : std::wstring(), md5, entry.url,
                      std::string(), entry.sha256);
      item.size = size;
      item.type = static_cast<int32_t>(type_value);
      update_items_.push_back(std::move(item));
    });
    return 0;
  } catch (...) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "FormatUpdateList error[%s]",
           kd_common::clip_for_log(text).c_str());
    return UPDATE_ERR_EXCEPTION;
  }
}

std::wstring LauncherCoreWrapper::LocalPathOf(const UpdateItem& item) const {
  return (item.in_component_folder ? third_party_path_ : install_dir_) + L"/" + item.name();
}

bool LauncherCoreWrapper::CollectExternalComponentFiles() {
  if (third_party_path_.empty() || !PathExists(third_party_path_) ||
      EqualsNoCase(third_party_path_, install_dir_))
    return false;
  std::vector<std::wstring> files;
  // A folder that cannot be listed (or a file in its place) may hold anything: it is no empty
  // folder to remove.
  if (!launcher_core::IsDirectory(third_party_path_) ||
      !kd_common::list_files(third_party_path_, files, true, nullptr, true)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "cannot list the external-component folder: %s",
           launcher_core::Utf8(third_party_path_).c_str());
    return false;
  }
  if (files.empty()) {
    kd_common::remove_directory(third_party_path_);
    return false;
  }
  for (const std::wstring& file : files) {
    third_party_files_.emplace_back(launcher_core::FileNameOf(file), std::wstring(),
                                    kd_common::file_md5_stream(file), std::string());
  }
  return !third_party_files_.empty();
}

bool LauncherCoreWrapper::FilterExternalPackage() {
  if (third_party_path_.empty()) return false;
  const bool present = CollectExternalComponentFiles();
  bool old_layout = false;
  for (const UpdateItem& item : update_items_) {
    if (item.type == kExternalComponent && PathExists(install_dir_ + L"/" + item.name())) {
      old_layout = true;
      break;
    }
  }
  bool removed_package = false;
  if (old_layout || present)
    removed_package = RemoveEntries(update_items_, [](const UpdateItem& item) {
      return EqualsNoCase(item.name(), kExternalPackage);
    });
  if (!removed_package)
    RemoveEntries(update_items_, [](const UpdateItem& item) {
      return item.type == kExternalComponent && !Contains(item.name(), kPackageMark);
    });
  if (present) {
    for (UpdateItem& item : update_items_)
      if (item.type == kExternalComponent) item.in_component_folder = true;
  }
  return removed_package;
}

bool LauncherCoreWrapper::FilterProductPackage() {
  if (third_party_path_.empty()) return false;
  bool installed = false;
  for (const UpdateItem& item : update_items_) {
    if (item.type != kProductFile) continue;
    bool sign = !EqualsNoCase(item.name(), launcher_exe_name_);
    for (const wchar_t* name : kNotInstallSigns) sign = sign && !EqualsNoCase(item.name(), name);
    if (sign && PathExists(install_dir_ + L"/" + item.name())) {
      installed = true;
      break;
    }
  }
  bool removed_package = false;
  if (installed)
    removed_package = RemoveEntries(update_items_, [](const UpdateItem& item) {
      return EqualsNoCase(item.name(), kProductPackage);
    });
  if (!removed_package)
    RemoveEntries(update_items_, [](const UpdateItem& item) {
      return item.type == kProductFile && !Contains(item.name(), kPackageMark);
    });
  return removed_package;
}

int32_t LauncherCoreWrapper::BuildDownloadList() {
  const std::vector<launcher_core::InstalledDigest> digests = launcher_core::DigestInstalledFiles(
      update_items_, [this](const UpdateItem& item) { return LocalPathOf(item); },
      launcher_core::DigestCacheOf(install_dir_));
  bool external_seen = false;
  // Entries to fetch move to the front, in order; the list is not copied.
  size_t kept = 0;
  for (size_t i = 0; i < update_items_.size(); ++i) {
    UpdateItem& item = update_items_[i];
    if (item.type == kExternalComponent) external_seen = true;
    if (!Outdated(item, digests[i])) continue;
    if (!AddSize(&total_bytes_, item.size)) {
      update_items_.clear();
      total_bytes_ = 0;
      return UPDATE_ERR_LIST_PARSE;
    }
    if (kept != i) update_items_[kept] = std::move(item);
    ++kept;
  }
  list_wholly_current_ = !update_items_.empty() && kept == 0;
  update_items_.erase(update_items_.begin() + static_cast<std::ptrdiff_t>(kept),
                      update_items_.end());
  kd_common::profile_write_string(config_path_, L"General", L"CustomModulePath",
                                  external_seen ? L"1" : L"0");
  return total_bytes_ > 0 ? UPDATE_FILES : UPDATE_NONE;
}

bool LauncherCoreWrapper::Outdated(const UpdateItem& item,
                                   const launcher_core::InstalledDigest& installed) {
  if (!installed.found) return !IsUnpacked(item);
  const std::wstring local_md5 = installed.Hex();
  if (EqualsNoCase(local_md5, item.md5())) return false;
  // The service keys a hot update by the list's own spelling of the name; a key spelt with
  // "/" is honoured too.
  const bool hot = IsHotUpdated(item.ListName(), local_md5) ||
                   (item.spelled_otherwise() && IsHotUpdated(item.name(), local_md5));
  return !hot;
}

bool LauncherCoreWrapper::IsHotUpdated(const std::wstring& name, const std::wstring& md5) {
  const std::wstring stored =
      kd_common::profile_read_string(config_path_, L"hot_update", name, L"", kHotUpdateBuffer);
  return !stored.empty() && EqualsNoCase(stored, md5);
}

bool LauncherCoreWrapper::NeedsRelaunch() const {
  const std::wstring own_name = launcher_core::FileNameOf(self_path_);
  for (const UpdateItem& item : update_items_)
    if (EqualsNoCase(item.name(), own_name) || EqualsNoCase(item.name(), kProductPackage))
      return true;
  return false;
}

bool LauncherCoreWrapper::OfferedAgainAfterItsInstall() {
  if (list_digest_.empty() || !NeedsRelaunch()) return false;
  const std::wstring installed = kd_common::profile_read_string(
      config_path_, L"Install", L"list", L"", kDigestBuffer);
  if (!EqualsNoCase(installed, kd_common::utf8_to_wide(list_digest_))) return false;
  KD_LOG(kd_common::LOG_LEVEL_WARN,
         "release %d was installed by the last update and is offered again to internal version "
         "%d: no second hand-over",
         offered_version_, version_);
  return true;
}

bool LauncherCoreWrapper::IsUnpacked(const UpdateItem& item) {
  if (!EqualsNoCase(item.name(), kProductPackage)) return false;
  const std::wstring unpacked = kd_common::profile_read_string(
      config_path_, L"Unpacked", item.ListName(), L"", kDigestBuffer);
  return !unpacked.empty() && EqualsNoCase(unpacked, item.md5());
}

void LauncherCoreWrapper::RecordUnpacked(const UpdateItem& item) {
  if (EqualsNoCase(item.name(), kProductPackage))
    kd_common::profile_write_string(config_path_, L"Unpacked", item.ListName(), item.md5());
}
