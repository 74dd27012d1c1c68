// The client data argument as the main client checks it: "--data=" and the enciphered JSON.
#pragma once

#include <string>

namespace velagc {

struct ClientDataCheck {
  bool valid = false;
  std::string data;    // the decoded bytes, as they came
  std::string reason;  // why it is not valid; "" when it is
};

// Decodes the hexadecimal text with the data key and checks it: a JSON object (and a final line
// feed) holding exactly "base_channel" "360_4tarn", "flag" today's launch token and
// "version" 1820.
ClientDataCheck check_client_data(const std::string& hex, const std::string& data_key,
                                  const std::string& token_word);

// MD5 of "<word>_<year>_<month>_<day>" for today's local date, 32 upper-case hex digits.
std::string todays_launch_token(const std::string& token_word);

}  // namespace velagc
