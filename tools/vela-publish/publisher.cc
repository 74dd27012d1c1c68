#include "publisher.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "answers.h"
#include "digest.h"
#include "release_entry.h"
#include "update_list.h"
#include "zip_writer.h"

namespace vela_publish {

namespace fs = std::filesystem;

namespace {

// A source file and its name relative to its folder ("/" separators).
struct SourceFile {
  std::string path;
  std::string relative;
};

bool ListFiles(const std::string& dir, std::vector<SourceFile>& out, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = "not a folder: " + dir;
    return false;
  }
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = it->path().lexically_relative(dir).generic_string();
    // A backslash would read as a folder separator on the launcher's side.
    if (relative.find('\\') != std::string::npos) {
      error = "file name with a backslash: " + relative;
      return false;
    }
    out.push_back({it->path().string(), relative});
  }
  if (ec) {
    error = "cannot list " + dir + ": " + ec.message();
    return false;
  }
  std::sort(out.begin(), out.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
  return true;
}

bool WriteText(const fs::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Copies source to release/folder/relative and describes the copy.
bool PlaceFile(const PublishOptions& options, const std::string& source, const std::string& folder,
               const std::string& relative, int type, ReleaseEntry& entry, std::string& error) {
  const fs::path target = fs::path(options.out_dir) / folder / relative;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "cannot copy " + source + ": " + ec.message();
    return false;
  }
  entry.name = relative;
  entry.type = type;
  entry.url = options.base_url + EncodeUrlPath(folder + "/" + relative);
  if (!DigestFile(target.string(), entry.size, entry.md5)) {
    error = "cannot read " + target.string();
    return false;
  }
  return true;
}

bool PlaceFolderFiles(const PublishOptions& options, const std::vector<SourceFile>& sources,
                      const char* folder, int type, std::vector<ReleaseEntry>& entries,
                      std::string& error) {
  for (const SourceFile& source : sources) {
    ReleaseEntry entry;
    if (!PlaceFile(options, source.path, folder, source.relative, type, entry, error)) return false;
    entries.push_back(entry);
  }
  return true;
}

// Packs sources into packages/name; an empty folder makes no package.
bool PlacePackage(const PublishOptions& options, const std::vector<SourceFile>& sources,
                  const char* name, int type, std::vector<ReleaseEntry>& entries,
                  std::string& error) {
  if (sources.empty()) return true;
  std::vector<std::pair<std::string, std::string>> members;
  for (const SourceFile& source : sources) members.emplace_back(source.path, source.relative);
  const fs::path archive = fs::path(options.out_dir) / kPackages / name;
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  fs::remove(archive, ec);
  if (!WriteZip(archive.string(), members, error)) return false;
  ReleaseEntry entry;
  entry.name = name;
  entry.type = type;
  entry.url = options.base_url + EncodeUrlPath(std::string(kPackages) + "/" + name);
  if (!DigestFile(archive.string(), entry.size, entry.md5)) {
    error = "cannot read " + archive.string();
    return false;
  }
  entries.push_back(entry);
  return true;
}

// Copies a skin package to skins/name; url and md5 stay empty without a source.
bool PlaceSkin(const PublishOptions& options, const std::string& source, const char* name,
               std::string& url, std::string& md5, std::string& error) {
  if (source.empty()) return true;
  ReleaseEntry entry;
  if (!PlaceFile(options, source, kSkins, name, 0, entry, error)) return false;
  url = entry.url;
  md5 = entry.md5;
  return true;
}

bool WriteAnswers(const PublishOptions& options, std::string& error) {
  VersionAnswer version;
  version.version = options.version;
  version.notes = options.notes;
  version.with_notes = !options.silent;
  if (!options.no_list) {
    version.update_list_url =
        options.list_url.empty() ? options.base_url + kUpdateList : options.list_url;
  }
  if (!WriteText(fs::path(options.out_dir) / kVersionAnswer, VersionAnswerJson(version), error)) {
    return false;
  }
  ChannelAnswer channel;
  channel.shortcut_name = options.shortcut_name;
  channel.tray_name = options.tray_name;
  if (!PlaceSkin(options, options.skin_update, kUpdateSkin, channel.update_skin_url,
                 channel.update_skin_md5, error) ||
      !PlaceSkin(options, options.skin_install, kInstallSkin, channel.install_skin_url,
                 channel.install_skin_md5, error)) {
    return false;
  }
  const fs::path channel_path =
      options.channel.empty()
          ? fs::path(options.out_dir) / kChannelAnswer
          : fs::path(options.out_dir) / kChannelFolder / (options.channel + ".json");
  return WriteText(channel_path, ChannelAnswerJson(channel), error);
}

}  // namespace

std::string EncodeUrlPath(const std::string& relative) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : relative) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

bool Publish(const PublishOptions& options, PublishSummary& summary, std::string& error) {
  std::vector<SourceFile> product, third_party;
  if (!ListFiles(options.product_dir, product, error)) return false;
  if (!options.third_party_dir.empty() && !ListFiles(options.third_party_dir, third_party, error)) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  if (ec) {
    error = "cannot create " + options.out_dir + ": " + ec.message();
    return false;
  }
  std::vector<ReleaseEntry> packages, files;
  if (!options.files_only &&
      (!PlacePackage(options, product, kProductPackage, 0, packages, error) ||
       !PlacePackage(options, third_party, kThirdPartyPackage, 1, packages, error))) {
    return false;
  }
  if (!options.package_only &&
      (!PlaceFolderFiles(options, product, kProductFiles, 0, files, error) ||
       !PlaceFolderFiles(options, third_party, kThirdPartyFiles, 1, files, error))) {
    return false;
  }
  UpdateListSections sections;
  sections.packages = !options.files_only;
  sections.files = !options.package_only;
  if (!WriteText(fs::path(options.out_dir) / kUpdateList, UpdateListXml(packages, files, sections),
                 error) ||
      !WriteAnswers(options, error)) {
    return false;
  }
  summary.files = files.size();
  summary.packages = packages.size();
  return true;
}

}  // namespace vela_publish
