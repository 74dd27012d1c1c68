#include "launcher_core/list_reader.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace launcher_core {
namespace {

// What an element's content is read for. Child returns the visitor of the content of a child
// element whose start tag begins at start (nullptr: nothing below it is wanted); ChildDone
// follows a child read without error; Text receives the element's first child node when that
// node is text.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual Visitor* Child(std::string_view /*name*/, const char* /*start*/) { return nullptr; }
  virtual void ChildDone() {}
  virtual void Text(const std::string& /*text*/) {}
};

// The parser's white space: isspace in the C locale.
bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// Bytes from 127 up count as letters, as the parser has them.
bool IsNameStart(unsigned char c) { return c >= 127 || c == '_' || IsAsciiLetter(c); }
bool IsNameByte(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// How many bytes a character starting with c takes: what its UTF-8 lead byte announces, taken on
// trust; 1 for continuation and invalid bytes.
int CharLength(unsigned char c) {
  if (c < 0xc2) return 1;
  if (c < 0xe0) return 2;
  if (c < 0xf0) return 3;
  if (c < 0xf5) return 4;
  return 1;
}

// A code point as UTF-8; nothing for one above 0x1FFFFF.
void AppendUtf8(unsigned long code, std::string* out) {
  int length;
  if (code < 0x80) length = 1;
  else if (code < 0x800) length = 2;
  else if (code < 0x10000) length = 3;
  else if (code < 0x200000) length = 4;
  else return;
  static const unsigned char kFirstMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
  char bytes[4];
  for (int i = length - 1; i > 0; --i) {
    bytes[i] = static_cast<char>((code | 0x80) & 0xBF);
    code >>= 6;
  }
  bytes[0] = static_cast<char>(code | kFirstMark[length]);
  out->append(bytes, static_cast<size_t>(length));
}

// The attribute names of one element, to find a repeated one: a list for the few a real
// element has, a hash set past them, so an element of a million attributes takes linear time.
class AttributeNames {
 public:
  // False when name is there already.
  bool Add(std::string_view name) {
    if (!many_.empty()) return many_.insert(name).second;
    for (size_t i = 0; i < count_; ++i)
      if (few_[i] == name) return false;
    if (count_ < kFew) {
      few_[count_++] = name;
      return true;
    }
    many_.insert(few_, few_ + kFew);
    return many_.insert(name).second;
  }

 private:
  static constexpr size_t kFew = 8;
  std::string_view few_[kFew];
  size_t count_ = 0;
  std::unordered_set<std::string_view> many_;
};

struct NamedEntity {
  const char* text;
  char value;
};
constexpr NamedEntity kNamedEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

// One read of a document. Positions may run a few bytes past the end (a lead byte announcing
// more bytes than are left); every byte there, as every zero byte inside, reads as 0 and ends
// whatever was being read. Functions return the position after what they read, or nullptr
// where the parser gives up; error_ is set where the parser reports the document as broken.
class Parser {
 public:
  explicit Parser(const char* end) : end_(end) {}

  bool error() const { return error_; }

  // The whole document: its first element's content goes to root.
  void Document(const char* p, Visitor* root) {
    p = SkipSpace(p);
    if (At(p) == 0) {
      error_ = true;
      return;
    }
    bool any_node = false;
    bool root_seen = false;
    while (p != nullptr && At(p) != 0) {
      if (At(p) != '<') break;  // text outside the document element ends the parse
      const bool element = IsElementStart(p);
      RootHolder holder(root_seen ? nullptr : root);
      p = Node(p, &holder, nullptr);
      if (element) root_seen = true;
      any_node = true;
      if (p != nullptr) p = SkipSpace(p);
    }
    if (!any_node) error_ = true;
    root_found_ = root_seen;
  }

  bool root_found() const { return root_found_; }

  // The element whose '<' is at p, read as a child of parent.
  const char* Element(const char* p, Visitor* parent) {
    const char* start = p;
    p = SkipSpace(p + 1);
    const char* name_start = p;
    p = ReadName(p);
    if (p == nullptr || At(p) == 0) return Fail();
    const std::string_view name(name_start, static_cast<size_t>(p - name_start));
    Visitor* content = parent != nullptr ? parent->Child(name, start) : nullptr;
    AttributeNames attributes;
    for (;;) {
      p = SkipSpace(p);
      if (At(p) == 0) return Fail();
      if (At(p) == '/') {
        ++p;
        if (At(p) != '>') return Fail();
        if (parent != nullptr) parent->ChildDone();
        return p + 1;
      }
      if (At(p) == '>') {
        p = Content(p + 1, content);
        if (p == nullptr || At(p) == 0) return Fail();
        if (!StartsWith(p, "</") || !StartsWith(p + 2, name)) return Fail();
        p = SkipSpace(p + 2 + name.size());
        if (At(p) != '>') return Fail();
        if (parent != nullptr) parent->ChildDone();
        return p + 1;
      }
      std::string_view attribute;
      p = Attribute(p, &attribute);
      if (p == nullptr || At(p) == 0) return Fail();
      // A second attribute of the same name breaks the document.
      if (!attributes.Add(attribute)) return Fail();
    }
  }

 private:
  // The document's first element goes to the root visitor, every other node to nobody.
  class RootHolder : public Visitor {
   public:
    explicit RootHolder(Visitor* root) : root_(root) {}
    Visitor* Child(std::string_view, const char*) override { return root_; }

   private:
    Visitor* root_;
  };

  unsigned char At(const char* p) const {
    return p < end_ ? static_cast<unsigned char>(*p) : 0;
  }

  const char* Fail() {
    error_ = true;
    return nullptr;
  }

  bool StartsWith(const char* p, std::string_view tag) const {
    if (At(p) == 0) return false;
    for (size_t i = 0; i < tag.size(); ++i)
      if (At(p + i) != static_cast<unsigned char>(tag[i])) return false;
    return true;
  }

  bool StartsWithNoCase(const char* p, const char* tag) const {
    if (At(p) == 0) return false;
    for (size_t i = 0; tag[i] != 0; ++i) {
      unsigned char c = At(p + i);
      if (c == 0) return false;
      if (c < 128 && IsAsciiLetter(c)) c |= 0x20;
      if (c != static_cast<unsigned char>(tag[i])) return false;
    }
    return true;
  }

  // White space, and byte-order marks wherever white space may stand.
  const char* SkipSpace(const char* p) const {
    for (;;) {
      const unsigned char c = At(p);
      if (c == 0xEF && ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) ||
                        (At(p + 1) == 0xBF && (At(p + 2) == 0xBE || At(p + 2) == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!IsSpace(c)) return p;
      ++p;
    }
  }

  const char* ReadName(const char* p) const {
    if (!IsNameStart(At(p))) return nullptr;
    while (IsNameByte(At(p))) ++p;
    return p;
  }

  bool IsElementStart(const char* p) const {
    if (StartsWithNoCase(p, "<?xml") || StartsWith(p, "<!")) return false;
    return IsNameStart(At(p + 1));
  }

  // The node whose '<' is at p, as a child of parent. *text, when given, receives the text of a
  // CDATA section.
  const char* Node(const char* p, Visitor* parent, std::string* text) {
    if (StartsWithNoCase(p, "<?xml")) return Declaration(p + 5);
    if (StartsWith(p, "<!--")) return Comment(p + 4);
    if (StartsWith(p, "<![CDATA[")) return CData(p + 9, text);
    if (StartsWith(p, "<!")) return Unknown(p);
    if (IsNameStart(At(p + 1))) return Element(p, parent);
    return Unknown(p);
  }

  // What lies between a start tag and its end tag; returns at the "</" of the end tag.
  const char* Content(const char* p, Visitor* v) {
    bool first = true;
    p = SkipSpace(p);
    while (p != nullptr && At(p) != 0) {
      text_.clear();
      if (At(p) != '<') {
        p = TextNode(p, &text_);
        if (p != nullptr && !IsBlank(text_)) Linked(v, &first, true);
      } else {
        if (StartsWith(p, "</")) return p;
        const bool cdata = StartsWith(p, "<![CDATA[");
        p = Node(p, v, &text_);
        Linked(v, &first, cdata);
      }
      if (p != nullptr) p = SkipSpace(p);
    }
    if (p == nullptr) error_ = true;
    return p;
  }

  // A child node was added; the first one, when it is text, is the element's text.
  void Linked(Visitor* v, bool* first, bool is_text) {
    if (*first && is_text && v != nullptr) v->Text(text_);
    *first = false;
  }

  static bool IsBlank(const std::string& text) {
    for (char c : text)
      if (!IsSpace(static_cast<unsigned char>(c))) return false;
    return true;
  }

  // Text up to the next '<', white space trimmed and condensed to single spaces.
  const char* TextNode(const char* p, std::string* out) {
    p = SkipSpace(p);
    bool space = false;
    while (At(p) != 0 && At(p) != '<') {
      if (IsSpace(At(p))) {
        space = true;
        ++p;
        continue;
      }
      if (space) out->push_back(' ');
      space = false;
      p = Char(p, out);
      if (p == nullptr) return nullptr;
    }
    if (At(p) == 0) return nullptr;
    return p;  // at the '<'
  }

  // Text kept as it stands up to end_mark, which is passed over.
  const char* RawText(const char* p, char end_mark, std::string* out) {
    while (At(p) != 0 && At(p) != static_cast<unsigned char>(end_mark)) {
      p = Char(p, out);
      if (p == nullptr) return nullptr;
    }
    if (At(p) != 0) ++p;
    return p;
  }

  // One character: an entity decoded, a multi-byte sequence copied as its lead byte announces
  // (zeros in place of bytes past a zero byte).
  const char* Char(const char* p, std::string* out) {
    const unsigned char c = At(p);
    const int length = CharLength(c);
    if (length == 1) {
      if (c == '&') return Entity(p, out);
      out->push_back(static_cast<char>(c));
      return p + 1;
    }
    char bytes[4] = {0, 0, 0, 0};
    for (int i = 0; i < length && At(p + i) != 0; ++i) bytes[i] = static_cast<char>(At(p + i));
    out->append(bytes, static_cast<size_t>(length));
    return p + length;
  }

  // The entity at p ('&'). Numeric ones run to the next ';' and must hold only digits; an
  // unknown name drops the '&'.
  const char* Entity(const char* p, std::string* out) {
    if (At(p + 1) == '#' && At(p + 2) != 0) {
      const bool hex = At(p + 2) == 'x';
      const char* digits = p + (hex ? 3 : 2);
      if (At(digits) == 0) return nullptr;
      const char* q = digits;
      while (At(q) != 0 && At(q) != ';') ++q;
      if (At(q) == 0) return nullptr;
      const char* after = q + 1;
      unsigned long code = 0;
      unsigned mult = 1;
      const unsigned char stop = hex ? 'x' : '#';
      for (--q; At(q) != stop; --q) {
        const unsigned char d = At(q);
        unsigned value;
        if (d >= '0' && d <= '9') value = d - '0';
        else if (hex && d >= 'a' && d <= 'f') value = d - 'a' + 10;
        else if (hex && d >= 'A' && d <= 'F') value = d - 'A' + 10;
        else return nullptr;
        code += mult * value;
        mult *= hex ? 16 : 10;
      }
      AppendUtf8(code, out);
      return after;
    }
    for (const NamedEntity& entity : kNamedEntities) {
      if (StartsWith(p, entity.text)) {
        out->push_back(entity.value);
        return p + std::strlen(entity.text);
      }
    }
    return p + 1;
  }

  // name = value, the value in quotes or up to white space, '/' or '>'.
  const char* Attribute(const char* p, std::string_view* name) {
    p = SkipSpace(p);
    if (At(p) == 0) return nullptr;
    const char* name_start = p;
    p = ReadName(p);
    if (p == nullptr || At(p) == 0) return nullptr;
    *name = std::string_view(name_start, static_cast<size_t>(p - name_start));
    p = SkipSpace(p);
    if (At(p) != '=') return nullptr;
    p = SkipSpace(p + 1);
    const unsigned char c = At(p);
    if (c == 0) return nullptr;
    if (c == '"' || c == '\'') {
      scratch_.clear();
      return RawText(p + 1, static_cast<char>(c), &scratch_);
    }
    while (At(p) != 0 && !IsSpace(At(p)) && At(p) != '/' && At(p) != '>') {
      if (At(p) == '"' || At(p) == '\'') return nullptr;
      ++p;
    }
    return p;
  }

  // After "<?xml": ends at the first '>' outside a value of version, encoding or standalone.
  const char* Declaration(const char* p) {
    while (At(p) != 0) {
      if (At(p) == '>') return p + 1;
      p = SkipSpace(p);
      if (StartsWithNoCase(p, "version") || StartsWithNoCase(p, "encoding") ||
          StartsWithNoCase(p, "standalone")) {
        std::string_view ignored;
        p = Attribute(p, &ignored);
        if (p == nullptr) return nullptr;
      } else {
        while (At(p) != 0 && At(p) != '>' && !IsSpace(At(p))) ++p;
      }
    }
    return nullptr;
  }

  const char* Comment(const char* p) {
    while (At(p) != 0 && !StartsWith(p, "-->")) ++p;
    return At(p) != 0 ? p + 3 : p;
  }

  const char* CData(const char* p, std::string* text) {
    while (At(p) != 0 && !StartsWith(p, "]]>")) {
      if (text != nullptr) text->push_back(*p);
      ++p;
    }
    return At(p) != 0 ? p + 3 : p;
  }

  const char* Unknown(const char* p) {
    for (++p; At(p) != 0 && At(p) != '>'; ++p) {
    }
    return At(p) == '>' ? p + 1 : p;
  }

  const char* end_;
  bool error_ = false;
  bool root_found_ = false;
  std::string text_;     // the text node being read
  std::string scratch_;  // attribute values, read and dropped
};

// Pass one: finds the sections below the document element and counts their entries.
class SectionFinder : public Visitor {
 public:
  struct Found {
    std::string_view name;
    const char* start = nullptr;
    size_t entries = 0;
  };
  explicit SectionFinder(std::vector<Found>* sections) : sections_(sections) {}

  // A child of the document element.
  Visitor* Child(std::string_view name, const char* start) override {
    for (Found& section : *sections_) {
      if (section.start == nullptr && section.name == name) {
        section.start = start;
        counter_.count = &section.entries;
        return &counter_;
      }
    }
    return nullptr;
  }

 private:
  class Counter : public Visitor {
   public:
    Visitor* Child(std::string_view, const char*) override {
      ++*count;
      return nullptr;
    }
    size_t* count = nullptr;
  };
  std::vector<Found>* sections_;
  Counter counter_;
};

// Pass two: the texts of each entry of one section.
class EntryCollector : public Visitor {
 public:
  explicit EntryCollector(const std::function<void(const ListEntryText&)>& visit)
      : visit_(visit) {}

  // The section element itself.
  Visitor* Child(std::string_view, const char*) override { return &entries_; }

 private:
  class Field : public Visitor {
   public:
    void Text(const std::string& text) override {
      // The parser hands its texts on as zero-terminated strings.
      target->assign(text.c_str());
    }
    std::string* target = nullptr;
  };

  class Entries : public Visitor {
   public:
    explicit Entries(const std::function<void(const ListEntryText&)>& visit) : visit_(visit) {}
    Visitor* Child(std::string_view, const char*) override {
      entry_ = ListEntryText();
      seen_ = 0;
      return &fields_;
    }
    void ChildDone() override { visit_(entry_); }

   private:
    class Fields : public Visitor {
     public:
      explicit Fields(Entries* owner) : owner_(owner) {}
      Visitor* Child(std::string_view name, const char*) override {
        return owner_->FieldFor(name);
      }

     private:
      Entries* owner_;
    };

    // The first child element of each wanted name only.
    Visitor* FieldFor(std::string_view name) {
      static const std::string_view kNames[] = {"N", "M", "URL", "L", "TP", "S"};
      std::string* targets[] = {&entry_.name, &entry_.md5, &entry_.url, &entry_.size,
                                &entry_.type, &entry_.sha256};
      for (int i = 0; i < 6; ++i) {
        if (name != kNames[i]) continue;
        if (seen_ & (1u << i)) return nullptr;
        seen_ |= 1u << i;
        field_.target = targets[i];
        return &field_;
      }
      return nullptr;
    }

    const std::function<void(const ListEntryText&)>& visit_;
    ListEntryText entry_;
    unsigned seen_ = 0;
    Field field_;
    Fields fields_{this};
  };

  const std::function<void(const ListEntryText&)>& visit_;
  Entries entries_{visit_};
};

}  // namespace

bool ListReader::Open(const std::string& text, const std::vector<std::string>& sections) {
  end_ = text.data() + text.size();
  std::vector<SectionFinder::Found> found;
  for (const std::string& name : sections) found.push_back({name, nullptr, 0});
  SectionFinder finder(&found);
  Parser parser(end_);
  parser.Document(text.data(), &finder);
  sections_.clear();
  if (parser.error() || !parser.root_found()) return false;
  for (const SectionFinder::Found& f : found)
    sections_.push_back({std::string(f.name), f.start, f.entries});
  return true;
}

const ListReader::Section* ListReader::Find(const std::string& section) const {
  for (const Section& s : sections_)
    if (s.name == section) return &s;
  return nullptr;
}

size_t ListReader::EntryCount(const std::string& section) const {
  const Section* s = Find(section);
  return s != nullptr ? s->entries : 0;
}

void ListReader::ForEachEntry(const std::string& section,
                              const std::function<void(const ListEntryText&)>& visit) const {
  const Section* s = Find(section);
  if (s == nullptr || s->start == nullptr) return;
  // The section was read without error once; read again, it yields its entries.
  EntryCollector collector(visit);
  Parser(end_).Element(s->start, &collector);
}

}  // namespace launcher_core
