// Turns a folder of product files into a release folder (see README.md for the layout).
#pragma once

#include <string>

#include "options.h"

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
};

// False with a message when a source cannot be read or the release cannot be written.
bool Publish(const PublishOptions& options, PublishSummary& summary, std::string& error);

// Each "/"-separated segment percent-encoded except RFC 3986 unreserved characters.
std::string EncodeUrlPath(const std::string& relative);

}  // namespace vela_publish
