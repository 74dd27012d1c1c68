// The channel-package answer as the service gives it, for tests that feed it to the skin
// manager or serve it from a release folder.
#pragma once

#include <string>

namespace vela_test {

// URLs may use @SERVICE@ for the stand-in's own address.
struct ChannelAnswer {
  std::string update_url, update_md5, install_url, install_md5, shortcut, tray;
};

// {"code":200,"success":true,"retData":{...}} with the answer's fields.
std::string ChannelAnswerJson(const ChannelAnswer& answer);

}  // namespace vela_test
