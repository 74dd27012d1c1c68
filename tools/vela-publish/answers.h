// The JSON answers the service stand-in serves for a release.
#pragma once

#include <string>

namespace vela_publish {

struct VersionAnswer {
  int version = 1;
  std::string update_list_url;  // "metaXml"; empty: no update list
  bool with_notes = true;       // "isUpdate" 1 (release with notes) or 0 (silent update)
  std::string notes;            // "content"
};

struct ChannelAnswer {
  std::string update_skin_url, update_skin_md5;
  std::string install_skin_url, install_skin_md5;
  std::string shortcut_name, tray_name;
};

// {"code":200,"msg":"success","retData":{...},"success":true}, styled, ending with a line feed.
std::string VersionAnswerJson(const VersionAnswer& answer);
std::string ChannelAnswerJson(const ChannelAnswer& answer);

}  // namespace vela_publish
