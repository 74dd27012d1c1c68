// The update list's XML read in place, without a document tree. A list of fifty thousand
// entries made a tree of some hundred megabytes; this reader keeps nothing but the texts of the
// entry being read.
//
// It reads a document exactly as TinyXML 2.6 reads UTF-8 with condensed white space, the parser
// the list was always read with: the same documents are refused, and every element yields the
// same text. In particular white space in a text is trimmed and each run of it becomes one space,
// the five named entities and numeric ones are decoded while any other '&' is dropped, an
// element's text is its first child when that child is text (a comment first means no text), a
// UTF-8 lead byte takes as many bytes as it announces, and the text ends at its first zero byte.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace launcher_core {

// The texts of one entry: the first child element of each name, "" when there is none or it
// holds no text.
struct ListEntryText {
  std::string name;  // "N"
  std::string md5;   // "M"
  std::string url;   // "URL"
  std::string size;  // "L"
  std::string type;  // "TP"
  std::string sha256;  // "S"
};

class ListReader {
 public:
  // Reads the whole document and finds the document element's first child element of each
  // section name; false when TinyXML would report an error or find no document element. The
  // text must outlive the reader. Nesting is not bounded here: the caller turns away a document
  // nested deeper than it allows before (the reader recurses once per level).
  bool Open(const std::string& text, const std::vector<std::string>& sections);

  // The number of child elements of the document element's first child element named section
  // (0 when there is none).
  size_t EntryCount(const std::string& section) const;

  // Calls visit with the texts of each of those child elements, in document order.
  void ForEachEntry(const std::string& section,
                    const std::function<void(const ListEntryText&)>& visit) const;

 private:
  struct Section {
    std::string name;
    const char* start = nullptr;  // its start tag's '<'; nullptr when there is none
    size_t entries = 0;
  };
  const Section* Find(const std::string& section) const;

  const char* end_ = nullptr;
  std::vector<Section> sections_;
};

}  // namespace launcher_core
