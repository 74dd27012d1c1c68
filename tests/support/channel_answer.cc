/*
 * Builds the answer as a jsoncpp tree and writes it as text, so quoting and escaping are left to
 * the library. An unset field is still present, as an empty string.
 */
#include "support/channel_answer.h"

#include <json/json.h>

namespace vela_test {

std::string ChannelAnswerJson(const ChannelAnswer& answer) {
  Json::Value data(Json::objectValue);
  data["updateBagPath"] = answer.update_url;
  data["updateBagMd5"] = answer.update_md5;
  data["installUninstallBagPath"] = answer.install_url;
  data["installUninstallBagMd5"] = answer.install_md5;
  data["shortcutName"] = answer.shortcut;
  data["trayName"] = answer.tray;
  Json::Value root(Json::objectValue);
  root["code"] = 200;
  root["success"] = true;
  root["retData"] = data;
  return Json::writeString(Json::StreamWriterBuilder(), root);
}

}  // namespace vela_test
