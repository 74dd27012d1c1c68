/*
 * Builds the two JSON replies by filling a payload object from an answer struct and wrapping it in
 * Envelope, which both share so that the outer fields cannot differ between them.
 */
#include "answers.h"

#include <json/json.h>

namespace vela_publish {

namespace {

std::string Envelope(const Json::Value& data) {
  Json::Value doc(Json::objectValue);
  doc["success"] = true;
  doc["code"] = 200;
  doc["msg"] = "success";
  doc["retData"] = data;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, doc) + "\n";
}

}  // namespace

std::string VersionAnswerJson(const VersionAnswer& answer) {
  Json::Value data(Json::objectValue);
  data["version"] = answer.version;
  data["metaXml"] = answer.update_list_url;
  // The flag goes out as the number 1 or 0, not as a JSON boolean.
  data["isUpdate"] = answer.with_notes ? 1 : 0;
  data["content"] = answer.notes;
  return Envelope(data);
}

std::string ChannelAnswerJson(const ChannelAnswer& answer) {
  Json::Value data(Json::objectValue);
  data["updateBagPath"] = answer.update_skin_url;
  data["updateBagMd5"] = answer.update_skin_md5;
  data["installUninstallBagPath"] = answer.install_skin_url;
  data["installUninstallBagMd5"] = answer.install_skin_md5;
  data["shortcutName"] = answer.shortcut_name;
  data["trayName"] = answer.tray_name;
  return Envelope(data);
}

}  // namespace vela_publish
