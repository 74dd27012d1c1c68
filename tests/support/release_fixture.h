// Helpers shared by the tests of the release tools (publisher and service stand-in): the
// lower-case MD5 the tools write and sign with, and JSON as they answer it.
#pragma once

#include <json/json.h>

#include <string>

namespace vela_test {

// Lower-case hex MD5 of the bytes, computed with OpenSSL so it does not share code with the
// launcher's own MD5.
std::string Md5HexLower(const std::string& bytes);
// The parsed document; a null value when the text is not JSON.
Json::Value ParseJson(const std::string& text);

}  // namespace vela_test
