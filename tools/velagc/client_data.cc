// The check of the client data argument, written apart from the launcher's side on purpose: it
// is the other end of the contract.
#include "client_data.h"

#include <json/json.h>

#include <memory>

#include "kd_common/md5.h"
#include "kd_common/os/local_time.h"
#include "kd_common/text.h"

namespace velagc {

namespace {

constexpr const char kBaseChannel[] = "360_4tarn";
constexpr int kLauncherVersion = 1820;

// Two digits make a byte, so an odd count is refused, as are empty text and lower case: "0A"
// passes, "0a" and "0A1" do not.
bool is_upper_hex(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

std::string todays_launch_token(const std::string& token_word) {
  const kd_common::os::LocalTime now = kd_common::os::local_time_now();
  // to_string adds no leading zeros: a month of 3 is written "3", not "03". The date is read at
  // each call, so a token made before midnight no longer matches after it.
  const std::string text = token_word + "_" + std::to_string(now.year) + "_" +
                           std::to_string(now.month) + "_" + std::to_string(now.day);
  return kd_common::md5_text_hex(text.c_str());
}

ClientDataCheck check_client_data(const std::string& hex, const std::string& data_key,
                                  const std::string& token_word) {
  ClientDataCheck check;
  if (!is_upper_hex(hex)) {
    check.reason = "not upper-case hexadecimal of whole bytes";
    return check;
  }
  // Stored before the checks, so the caller can record the decoded bytes of a refused argument
  // too.
  check.data = kd_common::DecryptFromHex(hex.data(), hex.size(), data_key.data(), data_key.size());
  if (check.data.empty() || check.data.back() != '\n') {
    check.reason = "no final line feed";
    return check;
  }
  Json::CharReaderBuilder builder;
  // White space after the object, such as the final line feed, still passes; other text does not.
  // Repeated keys must be refused here, as the parsed object would hold just one of them and could
  // still count three members.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(check.data.data(), check.data.data() + check.data.size(), &root, &errors) ||
      !root.isObject()) {
    check.reason = "not a JSON object";
    return check;
  }
  // The size is tested first because operator[] adds a null member for a missing key. With three
  // members under other names, the type tests fail on those nulls.
  if (root.size() != 3 || !root["base_channel"].isString() || !root["flag"].isString() ||
      !root["version"].isInt()) {
    check.reason = "members";
  } else if (root["base_channel"].asString() != kBaseChannel) {
    check.reason = "base_channel";
  } else if (root["version"].asInt() != kLauncherVersion) {
    check.reason = "version";
  } else if (root["flag"].asString() != todays_launch_token(token_word)) {
    check.reason = "launch token";
  } else {
    check.valid = true;
  }
  return check;
}

}  // namespace velagc
