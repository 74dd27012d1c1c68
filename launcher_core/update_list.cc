// The update list: fetch, parse, the package/single-file filters and the download list.
#include <cstdint>

#include <tinyxml.h>

#include "kd_common/curl/http_request.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_core/installed_digests.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"
#include "launcher_core/service_request.h"
#include "kd_common/xml_text.h"

namespace {

using launcher_core::Contains;
using launcher_core::EqualsNoCase;
using launcher_core::PathExists;

constexpr size_t kHotUpdateBuffer = 1024;
constexpr int32_t kExternalComponent = 1;
constexpr int32_t kProductFile = 0;
constexpr const wchar_t* kProductPackage = L"product.zip";
constexpr const wchar_t* kExternalPackage = L"third_party.zip";
constexpr const wchar_t* kPackageMark = L".zip";
// Single files that an installation may hold without the product being installed.
constexpr const wchar_t* kNotInstallSigns[] = {L"getmacaddress.bat", L"launcher.exe"};

// The text directly inside the first child element of that name; "" when there is none.
std::string ChildText(const TiXmlElement& entry, const char* name) {
  const TiXmlElement* child = entry.FirstChildElement(name);
  const char* text = child ? child->GetText() : nullptr;
  return text ? std::string(text) : std::string();
}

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

// Parses text as a list document unless it nests deeper than any real list: the parser recurses
// once per level, and a document of some ten thousand levels would exhaust the stack. False
// (nothing parsed) for such a document.
bool ParseListDocument(const std::string& text, TiXmlDocument* doc) {
  if (!kd_common::NestingWithin(text, LauncherCoreWrapper::kMaxListNesting)) return false;
  kd_common::ParseXmlText(text, doc);
  return true;
}

// Removes the entries matching pred; true when one was removed.
template <typename Pred>
bool RemoveEntries(std::vector<UpdateItem>& items, Pred pred) {
  const size_t before = items.size();
  std::vector<UpdateItem> kept;
  kept.reserve(items.size());
  for (UpdateItem& item : items)
    if (!pred(item)) kept.push_back(std::move(item));
  items.swap(kept);
  return items.size() != before;
}

}  // namespace

int32_t LauncherCoreWrapper::InitUpdateList(const std::string& url) {
  try {
    std::string body;
    const int code = launcher_core::GetWithRetry(url, std::string(), ListBounds(url), &body);
    if (code != 0) {
      KD_LOG(kd_common::LOG_LEVEL_ERROR, "InitUpdateList code[%d], xml_url[%s]recv[%s]", code,
             kd_common::clip_for_log(url).c_str(), kd_common::clip_for_log(body).c_str());
      return UPDATE_ERR_LIST;
    }
    return ParseUpdateList(body);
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
  // One parse serves both sections.
  TiXmlDocument doc;
  if (!ParseListDocument(text, &doc)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list nested deeper than %zu levels",
           LauncherCoreWrapper::kMaxListNesting);
    return UPDATE_ERR_LIST_PARSE;
  }
  int32_t r = FormatUpdateList(doc, text, "ZipFiles");
  if (r != 0) return r;
  r = FormatUpdateList(doc, text, "Product");
  if (r != 0) return r;
  // Refused before anything on disk is touched for it.
  if (!SizesAddUp(update_items_)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list sizes exceed 64 bits");
    update_items_.clear();
    return UPDATE_ERR_LIST_PARSE;
  }
  RemoveStaleExternalComponents();
  if (!update_items_.empty()) {
    FilterExternalPackage();
    FilterProductPackage();
    OnUpdateListReady();
    r = BuildDownloadList();
  }
  return r;
}

int32_t LauncherCoreWrapper::FormatUpdateList(const std::string& text,
                                              const std::string& section) {
  TiXmlDocument doc;
  if (!ParseListDocument(text, &doc)) return UPDATE_ERR_LIST_PARSE;
  return FormatUpdateList(doc, text, section);
}

int32_t LauncherCoreWrapper::FormatUpdateList(const TiXmlDocument& doc, const std::string& text,
                                              const std::string& section) {
  try {
    const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
    if (root == nullptr) return UPDATE_ERR_LIST_PARSE;
    const TiXmlElement* list = root->FirstChildElement(section.c_str());
    if (list == nullptr) return 0;
    for (const TiXmlElement* entry = list->FirstChildElement(); entry != nullptr;
         entry = entry->NextSiblingElement()) {
      UpdateItem item;
      const std::string name = ChildText(*entry, "N");
      item.list_name = kd_common::utf8_to_wide(name);
      item.name = launcher_core::WithSlashes(item.list_name);
      item.md5 = kd_common::utf8_to_wide(ChildText(*entry, "M"));
      item.url = ChildText(*entry, "URL");
      if (!ParseDecimal(ChildText(*entry, "L"), &item.size)) item.size = 0;
      const std::string type = ChildText(*entry, "TP");
      int64_t type_value = 0;
      if (!type.empty() && !ParseDecimal(type, &type_value)) item.size = 0;
      item.type = static_cast<int32_t>(type_value);
      item.local_path = install_dir_ + L"/" + item.name;
      if (item.name.empty() || item.md5.empty() || (item.url.empty() && item.alt_url.empty()) ||
          item.size <= 0)
        continue;
      if (!launcher_core::IsContainedName(item.name)) {
        KD_LOG(kd_common::LOG_LEVEL_ERROR, "FormatUpdateList dropped a name outside the "
               "installation: %s", kd_common::clip_for_log(name).c_str());
        continue;
      }
      update_items_.push_back(std::move(item));
    }
    return 0;
  } catch (...) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "FormatUpdateList error[%s]",
           kd_common::clip_for_log(text).c_str());
    return UPDATE_ERR_EXCEPTION;
  }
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
    UpdateItem found;
    found.name = launcher_core::FileNameOf(file);
    found.md5 = kd_common::file_md5_stream(file);
    third_party_files_.push_back(std::move(found));
  }
  return !third_party_files_.empty();
}

bool LauncherCoreWrapper::FilterExternalPackage() {
  if (third_party_path_.empty()) return false;
  const bool present = CollectExternalComponentFiles();
  bool old_layout = false;
  for (const UpdateItem& item : update_items_) {
    if (item.type == kExternalComponent && PathExists(install_dir_ + L"/" + item.name)) {
      old_layout = true;
      break;
    }
  }
  bool removed_package = false;
  if (old_layout || present)
    removed_package = RemoveEntries(update_items_, [](const UpdateItem& item) {
      return EqualsNoCase(item.name, kExternalPackage);
    });
  if (!removed_package)
    RemoveEntries(update_items_, [](const UpdateItem& item) {
      return item.type == kExternalComponent && !Contains(item.name, kPackageMark);
    });
  if (present) {
    for (UpdateItem& item : update_items_)
      if (item.type == kExternalComponent) item.local_path = third_party_path_ + L"/" + item.name;
  }
  return removed_package;
}

bool LauncherCoreWrapper::FilterProductPackage() {
  if (third_party_path_.empty()) return false;
  bool installed = false;
  for (const UpdateItem& item : update_items_) {
    if (item.type != kProductFile) continue;
    bool sign = !EqualsNoCase(item.name, launcher_exe_name_);
    for (const wchar_t* name : kNotInstallSigns) sign = sign && !EqualsNoCase(item.name, name);
    if (sign && PathExists(install_dir_ + L"/" + item.name)) {
      installed = true;
      break;
    }
  }
  bool removed_package = false;
  if (installed)
    removed_package = RemoveEntries(update_items_, [](const UpdateItem& item) {
      return EqualsNoCase(item.name, kProductPackage);
    });
  if (!removed_package)
    RemoveEntries(update_items_, [](const UpdateItem& item) {
      return item.type == kProductFile && !Contains(item.name, kPackageMark);
    });
  return removed_package;
}

int32_t LauncherCoreWrapper::BuildDownloadList() {
  const std::vector<std::wstring> digests = launcher_core::DigestInstalledFiles(update_items_);
  bool external_seen = false;
  std::vector<UpdateItem> kept;
  kept.reserve(update_items_.size());
  for (size_t i = 0; i < update_items_.size(); ++i) {
    UpdateItem& item = update_items_[i];
    const std::wstring& local_md5 = digests[i];
    if (item.type == kExternalComponent) external_seen = true;
    // The service keys a hot update by the list's own spelling of the name; a key spelt with
    // "/" is honoured too.
    const bool hot = IsHotUpdated(item.list_name, local_md5) ||
                     (item.list_name != item.name && IsHotUpdated(item.name, local_md5));
    const bool keep = local_md5.empty() || (!EqualsNoCase(local_md5, item.md5) && !hot);
    if (!keep) continue;
    if (!AddSize(&total_bytes_, item.size)) {
      update_items_.clear();
      total_bytes_ = 0;
      return UPDATE_ERR_LIST_PARSE;
    }
    kept.push_back(std::move(item));
  }
  list_wholly_current_ = !update_items_.empty() && kept.empty();
  update_items_.swap(kept);
  kd_common::profile_write_string(config_path_, L"General", L"CustomModulePath",
                                  external_seen ? L"1" : L"0");
  return total_bytes_ > 0 ? UPDATE_FILES : UPDATE_NONE;
}

bool LauncherCoreWrapper::IsHotUpdated(const std::wstring& name, const std::wstring& md5) {
  const std::wstring stored =
      kd_common::profile_read_string(config_path_, L"hot_update", name, L"", kHotUpdateBuffer);
  return !stored.empty() && EqualsNoCase(stored, md5);
}

bool LauncherCoreWrapper::NeedsRelaunch() const {
  const std::wstring own_name = launcher_core::FileNameOf(self_path_);
  for (const UpdateItem& item : update_items_)
    if (EqualsNoCase(item.name, own_name) || EqualsNoCase(item.name, kProductPackage))
      return true;
  return false;
}
