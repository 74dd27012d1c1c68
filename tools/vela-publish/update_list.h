// The update-list XML: packages under "ZipFiles", single files under "Product".
#pragma once

#include <string>
#include <vector>

#include "release_entry.h"

namespace vela_publish {

struct UpdateListSections {
  bool packages = true;  // write the "ZipFiles" section
  bool files = true;     // write the "Product" section
};

// Every entry is one <File> element with N (backslash separators), M, S (SHA-256, which
// readers that know only MD5 pass over), URL, L and TP.
std::string UpdateListXml(const std::vector<ReleaseEntry>& packages,
                          const std::vector<ReleaseEntry>& files, UpdateListSections sections);

// "&", "<", ">", and quotes as entities.
std::string XmlEscape(const std::string& text);

}  // namespace vela_publish
