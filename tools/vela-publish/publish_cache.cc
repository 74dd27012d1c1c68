/*
 * Stores the publish cache as lines of text and reads it back. A header comes first, then the
 * lines for files, copies and packages, with a package's entries right behind it, and last a line
 * with the SHA-256 of all the text before it. Saving and loading must agree on the order of
 * fields, since the parser takes words by position. One bad line makes the load return an empty
 * cache, so a caller does not work with half of one.
 */
#include "publish_cache.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vela_publish {

namespace fs = std::filesystem;

namespace {

// Compared whole on load, so a change to the line format needs a new number here; caches with the
// old header then load as empty.
constexpr const char* kHeader = "vela-publish-cache 1";
constexpr const char* kSealPrefix = "seal ";
// Far above the manifest of any real release (about 300 bytes a file).
constexpr uintmax_t kMaxCacheBytes = uintmax_t{256} << 20;

// Keys are written as hex because a path may hold spaces or line feeds, which would split a field
// or a line: "p/a b" becomes "702f612062".
std::string ToHex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 0x0f];
  }
  return hex;
}

bool FromHex(const std::string& hex, std::string& bytes) {
  if (hex.empty() || hex.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      // Upper-case digits are refused, as ToHex writes none. "2f" gives 2, then 2 * 16 + 15 = 47,
      // the code of "/".
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes += static_cast<char>(value);
  }
  return true;
}

bool IsHexDigest(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Seal(const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  return ToHex(std::string(reinterpret_cast<const char*>(digest), size));
}

std::string DigestText(const FileDigest& digest) {
  return std::to_string(digest.size) + " " + digest.md5 + " " + digest.sha256;
}

bool ParseDigest(std::istringstream& in, FileDigest& digest) {
  return static_cast<bool>(in >> digest.size >> digest.md5 >> digest.sha256) &&
         IsHexDigest(digest.md5, 32) && IsHexDigest(digest.sha256, 64);
}

// Six identity fields from the stream.
bool ReadIdentity(std::istringstream& in, FileIdentity& identity) {
  // The stream splits at blanks, so the six words are joined again with single spaces for
  // ParseIdentity. A line with fewer words is refused.
  std::string fields, word;
  for (int i = 0; i < 6; ++i) {
    if (!(in >> word)) return false;
    fields += (i ? " " : "") + word;
  }
  return ParseIdentity(fields, identity);
}

bool AtEnd(std::istringstream& in) {
  std::string rest;
  return !(in >> rest);
}

// One line of the body into cache; `package` is the package entry lines go to.
bool ParseLine(const std::string& line, PublishCache& cache, CachedPackage*& package,
               size_t& entries_left) {
  std::istringstream in(line);
  std::string kind, hex, key;
  if (!(in >> kind)) return false;
  // Until a package has the number of entries it announced, no other kind of line may come: a
  // count of 2 followed by one entry and a "file" line is refused.
  if (entries_left > 0 && kind != "entry") return false;
  if (kind == "file") {
    CachedFile file;
    if (!(in >> hex) || !FromHex(hex, key) || !ReadIdentity(in, file.identity) ||
        !ParseDigest(in, file.digest)) {
      return false;
    }
    cache.files[key] = file;
  } else if (kind == "copy") {
    CachedCopy copy;
    if (!(in >> hex) || !FromHex(hex, key) || !ReadIdentity(in, copy.identity) ||
        !ReadIdentity(in, copy.source_identity)) {
      return false;
    }
    cache.copies[key] = copy;
  } else if (kind == "package") {
    // Read into a local first, so a bad line leaves the map alone. The pointer kept afterwards
    // stays valid while more packages are added, because std::map does not move its elements.
    CachedPackage read;
    if (!(in >> hex) || !FromHex(hex, key) || !ReadIdentity(in, read.identity) ||
        !ParseDigest(in, read.digest) || !(in >> entries_left)) {
      return false;
    }
    package = &(cache.packages[key] = read);
  } else if (kind == "entry") {
    CachedPackageEntry entry;
    if (!package || entries_left == 0 || !(in >> hex) || !FromHex(hex, entry.key) ||
        !ReadIdentity(in, entry.identity)) {
      return false;
    }
    package->entries.push_back(entry);
    --entries_left;
  } else {
    return false;
  }
  return AtEnd(in);
}

}  // namespace

std::string SourceKey(const char* tag, const std::string& relative) {
  return std::string(tag) + "/" + relative;
}

PublishCache LoadPublishCache(const std::string& release_dir) {
  const fs::path path = fs::path(release_dir) / kPublishCache;
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxCacheBytes) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last line seals everything before it.
  const size_t seal_at = text.rfind(kSealPrefix);
  // The seal must start a line of its own.
  if (seal_at == std::string::npos || (seal_at > 0 && text[seal_at - 1] != '\n')) return {};
  const std::string body = text.substr(0, seal_at);
  // Compares up to the end of the text, so a missing final line feed or bytes after the seal
  // refuse the cache too.
  if (text.compare(seal_at, std::string::npos, kSealPrefix + Seal(body) + "\n") != 0) return {};
  std::istringstream lines(body);
  std::string line;
  if (!std::getline(lines, line) || line != kHeader) return {};
  PublishCache cache;
  CachedPackage* package = nullptr;
  size_t entries_left = 0;
  while (std::getline(lines, line)) {
    if (!ParseLine(line, cache, package, entries_left)) return {};
  }
  // The text ended before the last package had all its entries.
  if (entries_left != 0) return {};
  return cache;
}

bool SavePublishCache(const std::string& release_dir, const PublishCache& cache,
                      std::string& error) {
  std::ostringstream body;
  body << kHeader << "\n";
  for (const auto& [key, file] : cache.files) {
    body << "file " << ToHex(key) << " " << IdentityText(file.identity) << " "
         << DigestText(file.digest) << "\n";
  }
  for (const auto& [key, copy] : cache.copies) {
    body << "copy " << ToHex(key) << " " << IdentityText(copy.identity) << " "
         << IdentityText(copy.source_identity) << "\n";
  }
  for (const auto& [name, package] : cache.packages) {
    // ParseLine counts this number down, so the entry lines must follow at once and match it.
    body << "package " << ToHex(name) << " " << IdentityText(package.identity) << " "
         << DigestText(package.digest) << " " << package.entries.size() << "\n";
    for (const CachedPackageEntry& entry : package.entries) {
      body << "entry " << ToHex(entry.key) << " " << IdentityText(entry.identity) << "\n";
    }
  }
  const std::string text = body.str() + kSealPrefix + Seal(body.str()) + "\n";
  const fs::path path = fs::path(release_dir) / kPublishCache;
  const fs::path partial = fs::path(release_dir) / (std::string(kPublishCache) + ".partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the test, because buffered bytes may fail only when they are flushed; a short
    // file must not be renamed over the old cache.
    out.close();
    if (!out) {
      error = "cannot write " + partial.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(partial, path, ec);
  if (ec) {
    error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace vela_publish
