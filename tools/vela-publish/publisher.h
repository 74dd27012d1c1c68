// Turns a folder of product files into a release folder (see README.md for the layout).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "signing_key.h"
#include "source_list.h"

namespace vela_publish {

// Names inside the release folder.
inline constexpr const char* kUpdateList = "update.xml";
inline constexpr const char* kVersionAnswer = "version.json";
inline constexpr const char* kChannelAnswer = "channel.json";
inline constexpr const char* kChannelFolder = "channels";
inline constexpr const char* kProductFiles = "files/product";
inline constexpr const char* kThirdPartyFiles = "files/third_party";
inline constexpr const char* kPackages = "packages";
inline constexpr const char* kSkins = "skins";
inline constexpr const char* kProductPackage = "product.zip";
inline constexpr const char* kThirdPartyPackage = "third_party.zip";
inline constexpr const char* kUpdateSkin = "skinex.zip";
inline constexpr const char* kInstallSkin = "skinun.zip";

struct PublishSummary {
  size_t files = 0;     // entries of the "Product" section
  size_t packages = 0;  // entries of the "ZipFiles" section
  std::string list;     // the list's name in the release folder
  int64_t serial = 0;   // the signed serial; 0 when the release is not signed
  size_t sources = 0;   // source files
  size_t reused = 0;    // of them, taken from the last publication's cache without a read
  std::vector<std::string> warnings;
  std::vector<LeftOut> left_out;  // source paths not published, filled first
};

// False with a message when the release folder is (or lies inside) a source folder: the
// release would carry the last one.
bool CheckFolders(const PublishOptions& options, std::string& error);

// False with a message when a source cannot be read, a link leads out of its folder, the
// product folder holds no file, the release cannot be written, or the signing key would land in
// the release (a source file or a file of the release folder). With
// a key (borrowed for the call) the list gets its signature file beside it and the folder's
// serial moves on.
bool Publish(const PublishOptions& options, const SigningKey* key, PublishSummary& summary,
             std::string& error);

// The list's name in the release folder: the path of --list-url below the base URL when it names
// an ".xml" file there outside the folders the release fills, otherwise "update.xml".
std::string ListName(const PublishOptions& options);

// Each "/"-separated segment percent-encoded except RFC 3986 unreserved characters.
std::string EncodeUrlPath(const std::string& relative);

}  // namespace vela_publish
