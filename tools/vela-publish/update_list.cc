/*
 * Builds the update list's XML by appending to one string. UpdateListXml writes the root and the
 * chosen sections, AppendSection one File element for each entry, and AppendElement a tag whose
 * value passes through XmlEscape. Tag and section names are written unescaped, so they must be
 * plain XML names.
 */
#include "update_list.h"

namespace vela_publish {

namespace {

// The service names files the Windows way.
std::string BackslashName(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

void AppendElement(std::string& xml, const char* tag, const std::string& value) {
  xml += "      <";
  xml += tag;
  xml += ">";
  xml += XmlEscape(value);
  xml += "</";
  xml += tag;
  xml += ">\n";
}

void AppendSection(std::string& xml, const char* section,
                   const std::vector<ReleaseEntry>& entries) {
  xml += "  <";
  xml += section;
  xml += ">\n";
  for (const ReleaseEntry& entry : entries) {
    xml += "    <File>\n";
    AppendElement(xml, "N", BackslashName(entry.name));
    AppendElement(xml, "M", entry.md5);
    AppendElement(xml, "S", entry.sha256);
    AppendElement(xml, "URL", entry.url);
    AppendElement(xml, "L", std::to_string(entry.size));
    AppendElement(xml, "TP", std::to_string(entry.type));
    xml += "    </File>\n";
  }
  xml += "  </";
  xml += section;
  xml += ">\n";
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  // Each input character is looked at once, so an ampersand just added is not escaped again: R&D
  // becomes R&amp;D. Bytes outside ASCII pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UpdateListXml(const std::vector<ReleaseEntry>& packages,
                          const std::vector<ReleaseEntry>& files, UpdateListSections sections) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateList>\n";
  // A chosen section without entries still appears, as an empty element; one not chosen is absent.
  if (sections.packages) AppendSection(xml, "ZipFiles", packages);
  if (sections.files) AppendSection(xml, "Product", files);
  xml += "</UpdateList>\n";
  return xml;
}

}  // namespace vela_publish
