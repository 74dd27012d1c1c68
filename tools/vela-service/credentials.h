// The request credentials the stand-in accepts and the check of the signed header lines.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vela_service {

struct Credentials {
  std::string sign_key;
  // Known (appId, busiType) pairs: the launcher's, the internet-cafe product's, the second
  // product's.
  std::vector<std::pair<std::string, std::string>> products;

  // The compiled-in build settings.
  static Credentials FromBuildSettings();
  // Overrides from section [Service] of an INI file (keys SignKey, AppId, BusiType, NetbarAppId,
  // NetbarBusiType, Product2AppId, Product2BusiType). False when the file does not exist.
  bool LoadOverrides(const std::string& settings_file);
};

// Why a signed request was refused; code 0 means it was accepted.
struct SignCheck {
  int code = 0;
  std::string message;
  bool ok() const { return code == 0; }
};

// Error codes of the service's refusal documents.
enum SignError {
  kMissingField = 40001,
  kBadChannel = 40002,
  kUnknownApp = 40003,
  kStaleTimestamp = 40004,
  kBadSign = 40005,
};

// The lower-case MD5 hex of channel + key + timestamp text.
std::string ExpectedSign(const std::string& channel, const std::string& key,
                         const std::string& timestamp);

// Checks reqChannel, appId/busiType, timeStamp (within window_ms of now_ms) and sign.
SignCheck CheckSignedHeader(const httplib::Headers& headers, const Credentials& credentials,
                            int64_t now_ms, int64_t window_ms);

}  // namespace vela_service
