// The update list's in-place reader against TinyXML, the parser lists were always read with:
// for any document both refuse it, or both yield the same entries of both sections.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kd_common/xml_text.h"
#include "launcher_core/list_reader.h"

namespace {

const std::vector<std::string> kSections = {"ZipFiles", "Product"};

std::string ChildText(const TiXmlElement& entry, const char* name) {
  const TiXmlElement* child = entry.FirstChildElement(name);
  const char* text = child ? child->GetText() : nullptr;
  return text ? std::string(text) : std::string();
}

void Add(std::string* out, const std::string& a, const std::string& b, const std::string& c,
         const std::string& d, const std::string& e) {
  for (const std::string* s : {&a, &b, &c, &d, &e}) *out += std::to_string(s->size()) + ":" + *s;
}

std::string ByTinyXml(const std::string& text) {
  TiXmlDocument doc;
  kd_common::ParseXmlText(text, &doc);
  const TiXmlElement* root = doc.Error() ? nullptr : doc.RootElement();
  if (root == nullptr) return "refused";
  std::string out;
  for (const std::string& section : kSections) {
    out += "|" + section;
    const TiXmlElement* list = root->FirstChildElement(section.c_str());
    if (list == nullptr) continue;
    for (const TiXmlElement* e = list->FirstChildElement(); e; e = e->NextSiblingElement())
      Add(&out, ChildText(*e, "N"), ChildText(*e, "M"), ChildText(*e, "URL"),
          ChildText(*e, "L"), ChildText(*e, "TP"));
  }
  return out;
}

std::string ByReader(const std::string& text) {
  launcher_core::ListReader reader;
  if (!reader.Open(text, kSections)) return "refused";
  std::string out;
  for (const std::string& section : kSections) {
    out += "|" + section;
    size_t seen = 0;
    reader.ForEachEntry(section, [&](const launcher_core::ListEntryText& e) {
      Add(&out, e.name, e.md5, e.url, e.size, e.type);
      ++seen;
    });
    fuzz::Check(seen == reader.EntryCount(section));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Both recurse once per level; the engine turns deeper documents away before either reads.
  if (!kd_common::NestingWithin(text, 64)) return 0;
  fuzz::Check(ByReader(text) == ByTinyXml(text));
  return 0;
}
