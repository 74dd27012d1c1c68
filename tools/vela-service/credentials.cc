/*
 * Holds the accepted sign key and product pairs, and checks a request's signed header lines
 * against them. The values start from the build settings, and an INI file may then replace them
 * one by one. CheckSignedHeader goes from presence to channel, product, time and finally
 * signature, and the first failing step decides the error code.
 */
#include "credentials.h"

#include <filesystem>

#include "kd_common/build_settings.h"
#include "kd_common/md5.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"

namespace vela_service {

namespace {

namespace bs = kd_common::build_settings;

constexpr size_t kValueLimit = 1024;

// Passes the current value as the default, so that a key absent from the file leaves the setting
// as it was.
std::string ReadOverride(const std::wstring& file, const wchar_t* key, const std::string& def) {
  std::wstring value = kd_common::profile_read_string(file, L"Service", key,
                                                      kd_common::utf8_to_wide(def), kValueLimit);
  return kd_common::wide_to_utf8(value);
}

// A timestamp is plain decimal digits, as the launcher writes it.
bool ParseTimestamp(const std::string& text, int64_t& out) {
  // Eighteen digits stay below the int64_t maximum of about 9.22e18, so the loop cannot overflow.
  // On failure out is left untouched.
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// Header names match without regard to case, and for a repeated header only the first value found
// is used.
const std::string* FirstHeader(const httplib::Headers& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

SignCheck Refuse(int code, const std::string& message) {
  SignCheck check;
  check.code = code;
  check.message = message;
  return check;
}

}  // namespace

Credentials Credentials::FromBuildSettings() {
  Credentials c;
  c.sign_key = bs::kSignKey;
  // The order must match the rows of kKeys in LoadOverrides, which pairs them by index.
  c.products = {{bs::kAppId, bs::kBusiType},
                {bs::kNetbarAppId, bs::kNetbarBusiType},
                {bs::kProduct2AppId, bs::kProduct2BusiType}};
  return c;
}

bool Credentials::LoadOverrides(const std::string& settings_file) {
  // With the error code argument a failed lookup counts as a missing file instead of throwing.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(settings_file, ec)) return false;
  const std::wstring file = kd_common::utf8_to_wide(settings_file);
  sign_key = ReadOverride(file, L"SignKey", sign_key);
  static const wchar_t* const kKeys[3][2] = {{L"AppId", L"BusiType"},
                                             {L"NetbarAppId", L"NetbarBusiType"},
                                             {L"Product2AppId", L"Product2BusiType"}};
  for (size_t i = 0; i < products.size() && i < 3; ++i) {
    products[i].first = ReadOverride(file, kKeys[i][0], products[i].first);
    products[i].second = ReadOverride(file, kKeys[i][1], products[i].second);
  }
  return true;
}

std::string ExpectedSign(const std::string& channel, const std::string& key,
                         const std::string& timestamp) {
  // The parts are joined without separators: channel "3", key "k" and timestamp "1700" hash the
  // text "3k1700".
  const std::string text = channel + key + timestamp;
  // CheckSignedHeader compares the text exactly, so a sign sent in upper-case hex is refused.
  return kd_common::to_lower(kd_common::md5_text_hex(text.c_str()));
}

SignCheck CheckSignedHeader(const httplib::Headers& headers, const Credentials& credentials,
                            int64_t now_ms, int64_t window_ms) {
  const std::string* channel = FirstHeader(headers, "reqChannel");
  const std::string* app_id = FirstHeader(headers, "appId");
  const std::string* busi_type = FirstHeader(headers, "busiType");
  const std::string* timestamp = FirstHeader(headers, "timeStamp");
  const std::string* sign = FirstHeader(headers, "sign");
  if (!channel || !app_id || !busi_type || !timestamp || !sign) {
    return Refuse(kMissingField, "missing signed header field");
  }
  if (*channel != "3") return Refuse(kBadChannel, "unknown reqChannel");
  bool known = false;
  for (const auto& product : credentials.products) {
    // Both values must belong to the same product; the appId of one with the busiType of another
    // is refused.
    known = known || (product.first == *app_id && product.second == *busi_type);
  }
  if (!known) return Refuse(kUnknownApp, "unknown appId or busiType");
  int64_t stamp = 0;
  if (!ParseTimestamp(*timestamp, stamp)) return Refuse(kStaleTimestamp, "bad timeStamp");
  // The distance counts in both directions, so clocks ahead and behind are treated alike. With a
  // window of 5000, a stamp 5000 ms off passes and one 5001 ms off is refused.
  const int64_t skew = stamp > now_ms ? stamp - now_ms : now_ms - stamp;
  if (skew > window_ms) return Refuse(kStaleTimestamp, "timeStamp outside the window");
  // Signed over the canonical decimal form, so a padded timestamp does not verify.
  if (*sign != ExpectedSign(*channel, credentials.sign_key, std::to_string(stamp))) {
    return Refuse(kBadSign, "sign mismatch");
  }
  // A default SignCheck has code 0, which means accepted.
  return SignCheck();
}

}  // namespace vela_service
