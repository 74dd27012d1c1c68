/*
 * Builds a release folder from the source folders. Publish lists the sources, refuses a bad run
 * before it writes, lets PublishSources fill the folder, and then writes the update list, the
 * version and channel answers and, with a key, the signature. The list text is built once and the
 * same string is written and signed, so nothing may change it in between. The cache is saved at
 * the end and returned by the pass over the sources. ListName decides where the list lies, and the
 * answers, the signature and the warnings all depend on that name.
 */
#include "publisher.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "answers.h"
#include "digest.h"
#include "publish_cache.h"
#include "kd_common/release/envelope.h"
#include "release_entry.h"
#include "release_serial.h"
#include "release_signature.h"
#include "release_version.h"
#include "source_list.h"
#include "source_pass.h"
#include "update_list.h"

namespace vela_publish {

namespace fs = std::filesystem;

namespace {

// A failure to create the folder is not reported by itself: the file then cannot be opened, and
// the stream's state after the close tells of it.
bool WriteText(const fs::path& path, const std::string& text, std::string& error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // Binary mode writes the bytes as they are, which the signature over the list relies on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// Size and digests of a file as published.
bool DescribeFile(const std::string& path, ReleaseEntry& entry, std::string& error) {
  FileDigest digest;
  if (!DigestFile(path, digest)) {
    error = "cannot read " + path;
    return false;
  }
  entry.size = digest.size;
  entry.md5 = digest.md5;
  entry.sha256 = digest.sha256;
  return true;
}

// Copies source to release/folder/relative and describes the copy.
bool PlaceFile(const PublishOptions& options, const std::string& source, const std::string& folder,
               const std::string& relative, int type, ReleaseEntry& entry, std::string& error) {
  const fs::path target = fs::path(options.out_dir) / folder / relative;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // Without overwrite_existing, a second publication into the same folder would fail on the files
  // of the first.
  if (!ec) fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "cannot copy " + source + ": " + ec.message();
    return false;
  }
  entry.name = relative;
  entry.type = type;
  // Only the part below the base URL is encoded; the base goes in as given. Folder "skins" and
  // name "a b.zip" give "skins/a%20b.zip".
  entry.url = options.base_url + EncodeUrlPath(folder + "/" + relative);
  // Digests the copy and not the source, so the entry describes the bytes that are served even if
  // the source changes after the copy.
  return DescribeFile(target.string(), entry, error);
}

// Copies a skin package to skins/name; url and md5 stay empty without a source.
bool PlaceSkin(const PublishOptions& options, const std::string& source, const char* name,
               std::string& url, std::string& md5, std::string& error) {
  // No skin was asked for, which is no error; the answer keeps its empty fields.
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
  // With no_list the answer names no list, though Publish still writes the list file itself.
  if (!options.no_list) {
    // A given list URL is announced word for word, even when ListName falls back to "update.xml"
    // because the URL does not lie below the base URL.
    version.update_list_url =
        options.list_url.empty() ? options.base_url + ListName(options) : options.list_url;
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
  // A run with a channel writes, for "beta", "channels/beta.json" and leaves the general
  // "channel.json" as it is.
  const fs::path channel_path =
      options.channel.empty()
          ? fs::path(options.out_dir) / kChannelAnswer
          : fs::path(options.out_dir) / kChannelFolder / (options.channel + ".json");
  return WriteText(channel_path, ChannelAnswerJson(channel), error);
}

// A list path of our own: ".xml" segments of unreserved characters, none "." or "..", outside
// the folders the release fills with files of its own.
bool IsOwnListPath(const std::string& path) {
  // A name of four characters or fewer cannot have anything before ".xml", so a bare ".xml" is
  // refused.
  if (path.size() <= 4 || path.compare(path.size() - 4, 4, ".xml") != 0) return false;
  size_t start = 0;
  for (;;) {
    // find returns npos after the last "/", and min turns that into the path's length.
    // "beta/list.xml" gives the segments "beta" (0 to 4) and "list.xml" (5 to 13), where the loop
    // ends.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
      if (!plain) return false;
    }
    // Only a first segment with something below it can name a release folder: "skins/list.xml" is
    // refused, "beta/skins/list.xml" is not.
    if (start == 0 && end < path.size()) {
      for (const char* folder : {"files", kPackages, kSkins, kChannelFolder}) {
        if (segment == folder) return false;
      }
    }
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Asks the file system whether both names lead to one file, so links match where a comparison of
// the texts would not. A path that cannot be examined counts as a different file.
bool IsKeyFile(const std::string& path, const std::string& key_path) {
  std::error_code ec;
  return fs::equivalent(path, key_path, ec) && !ec;
}

// The private key is never published: not as a source file (a link or a second name of it
// included), not as a skin, not inside the release folder, which the service serves whole.
bool KeyStaysOut(const PublishOptions& options, const std::vector<SourceFile>& sources,
                 std::string& error) {
  // Publish calls this once for each source list, so the skins and the folder are checked both
  // times.
  std::vector<std::string> paths = {options.skin_update, options.skin_install};
  for (const SourceFile& source : sources) paths.push_back(source.path);
  for (const std::string& path : paths) {
    if (!path.empty() && IsKeyFile(path, options.sign_key)) {
      error = "the signing key would be published as " + path + "; keep it outside the release";
      return false;
    }
  }
  std::error_code key_ec, out_ec;
  const fs::path key = fs::canonical(options.sign_key, key_ec);
  // The release folder may not exist before the first publication, which weakly_canonical accepts
  // and canonical would not.
  const fs::path out = fs::weakly_canonical(options.out_dir, out_ec);
  // With the release in "/r/out", a key "/r/out/k/a.pem" gives "k/a.pem" and is refused, while
  // "/r/a.pem" gives "../a.pem" and passes.
  const fs::path below = key.lexically_relative(out);
  if (!key_ec && !out_ec && !below.empty() && *below.begin() != "..") {
    error = "the signing key lies in the release folder " + options.out_dir +
            ", which is served; keep it outside";
    return false;
  }
  return true;
}

bool NextSerial(const PublishOptions& options, int64_t& serial, std::string& error) {
  // A serial from the options is used as given and the kept one is not read, so it also works when
  // the serial file cannot be parsed.
  if (options.serial > 0) {
    serial = options.serial;
    return true;
  }
  if (!ReadLastSerial(options.out_dir, serial, error)) return false;
  // Tested before the increment, so the result stays at or below kMaxSerial. A folder that keeps
  // 41 gives 42, one that keeps none gives 1.
  if (serial >= kMaxSerial) {
    error = "the folder's serial is at its end; start another folder with a new key";
    return false;
  }
  ++serial;
  return true;
}

bool WriteSignature(const PublishOptions& options, const SigningKey& key, const std::string& list,
                    const std::string& list_name, int64_t serial, std::string& error) {
  ReleaseClaims claims;
  claims.version = options.version;
  claims.serial = serial;
  // Widened before the multiplication, since a 32-bit int would overflow from 24856 days on. The
  // default of 30 days adds 2592000 seconds.
  claims.expires = static_cast<int64_t>(std::time(nullptr)) + int64_t{options.expires_days} * 86400;
  std::string envelope;
  if (!SignRelease(key, list, claims, envelope, error)) return false;
  // The serial is kept before the signature is written: a failure between the two leaves a
  // gap in the serials, never one serial on two lists.
  return WriteLastSerial(options.out_dir, serial, error) &&
         WriteText(fs::path(options.out_dir) / (list_name + kd_common::release::kSignatureSuffix),
                   envelope, error);
}

// What would keep installations from accepting the signed list as written.
std::vector<std::string> SigningWarnings(const PublishOptions& options, const std::string& list,
                                         const std::string& list_name) {
  std::vector<std::string> warnings;
  if (list.find("@SERVICE@") != std::string::npos && list_name.find('/') == std::string::npos) {
    warnings.push_back("the list names @SERVICE@, which vela-service replaces when it serves " +
                       list_name + ", so the list served is not the one signed; give --base-url " +
                       "the address the release is served at");
  }
  // True when ListName could not derive the file name from the URL; the user then has to serve
  // both files at the announced address.
  if (!options.list_url.empty() && options.list_url != options.base_url + list_name) {
    warnings.push_back("serve " + list_name + " at " + options.list_url + " and " + list_name +
                       kd_common::release::kSignatureSuffix + " at " + options.list_url +
                       kd_common::release::kSignatureSuffix);
  }
  return warnings;
}

}  // namespace

std::string EncodeUrlPath(const std::string& relative) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : relative) {
    // "/" stays as it is because the input is a whole path. Bytes outside the plain set are
    // encoded one by one, so a UTF-8 "é" becomes "%C3%A9".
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

bool Publish(const PublishOptions& options, const SigningKey* key, PublishSummary& summary,
             std::string& error) {
  std::vector<SourceFile> product, third_party;
  if (!ListSources(options.product_dir, product, summary.left_out, error)) return false;
  if (!options.third_party_dir.empty() &&
      !ListSources(options.third_party_dir, third_party, summary.left_out, error)) {
    return false;
  }
  // Only the product folder must hold files; an external components folder may be empty or not
  // given.
  if (product.empty()) {
    error = "the product folder " + options.product_dir + " holds no file to publish";
    return false;
  }
  // Checked before anything is written: a refused publication leaves the folder as it was.
  int64_t serial = 0;
  if (key && (!KeyStaysOut(options, product, error) ||
              !KeyStaysOut(options, third_party, error) || !NextSerial(options, serial, error))) {
    return false;
  }
  std::error_code ec;
  fs::create_directories(options.out_dir, ec);
  if (ec) {
    error = "cannot create " + options.out_dir + ": " + ec.message();
    return false;
  }
  SourcePassResult pass;
  // From here on the release folder changes, so a later error can leave it partly rewritten.
  if (!PublishSources(options, product, third_party, pass, error)) return false;
  const std::vector<ReleaseEntry>& packages = pass.packages;
  const std::vector<ReleaseEntry>& files = pass.files;
  UpdateListSections sections;
  sections.packages = !options.files_only;
  sections.files = !options.package_only;
  summary.list = ListName(options);
  const std::string list = UpdateListXml(packages, files, sections);
  if (!WriteText(fs::path(options.out_dir) / summary.list, list, error) ||
      !WriteAnswers(options, error)) {
    return false;
  }
  if (key) {
    if (!WriteSignature(options, *key, list, summary.list, serial, error)) return false;
    // Set only once the signature is written, so a summary shows no serial for an unsigned or
    // failed run.
    summary.serial = serial;
    for (std::string& warning : SigningWarnings(options, list, summary.list)) {
      summary.warnings.push_back(std::move(warning));
    }
  }
  const std::string version_warning = ReleaseVersionWarning(options.version, options.product_dir);
  if (!version_warning.empty()) summary.warnings.push_back(version_warning);
  summary.files = files.size();
  summary.packages = packages.size();
  summary.sources = pass.sources;
  summary.reused = pass.reused;
  // Last: a publication that failed leaves the old cache, whose identities no longer match
  // whatever it rewrote.
  return SavePublishCache(options.out_dir, pass.cache, error);
}

// Publish does not call this, so the caller has to run it first.
bool CheckFolders(const PublishOptions& options, std::string& error) {
  for (const std::string* source : {&options.product_dir, &options.third_party_dir}) {
    // An empty third_party_dir means no such folder and is skipped.
    if (!source->empty() && LiesWithin(options.out_dir, *source)) {
      error = "the release folder " + options.out_dir + " lies inside the source folder " +
              *source + ", so the release would publish the last one; choose one outside";
      return false;
    }
  }
  return true;
}

std::string ListName(const PublishOptions& options) {
  const std::string& url = options.list_url;
  const std::string& base = options.base_url;
  // The URL must be longer than the base, so one equal to it falls back. Base "@SERVICE@/" and URL
  // "@SERVICE@/beta/list.xml" give "beta/list.xml".
  if (url.size() > base.size() && url.compare(0, base.size(), base) == 0) {
    const std::string below = url.substr(base.size());
    if (IsOwnListPath(below)) return below;
  }
  return kUpdateList;
}

}  // namespace vela_publish
