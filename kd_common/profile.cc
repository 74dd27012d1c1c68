// Initialisation files with the rules of the Windows private-profile functions. The file is kept
// as its lines of bytes; only a line that changes is rewritten, so comments, blank lines,
// spacing, line endings and text this program cannot decode survive every write. CR LF, LF and
// a lone CR each end a line; a line whose first non-blank character is ";" is a comment, which
// writes leave alone (reads find it by its whole name, as the system's do).
#include "kd_common/profile.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "kd_common/os/file_io.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

constexpr wchar_t kBlanks[] = L" \t\r\n\v\f";
constexpr wchar_t kLineBreaks[] = L"\r\n";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8BomLength = sizeof(kUtf8Bom) - 1;
// The integer reader looks at no more characters than the system's does.
constexpr size_t kIntBufferSize = 30;
constexpr wchar_t kCommentMark = L';';
// Read and written by the file's owner only (a private mode to os::AtomicFile).
constexpr unsigned kOwnerOnlyMode = 0600;

enum class LineKind { kOther, kSection, kKey, kComment };

struct Line {
  std::string content;  // the bytes as in the file, without the line ending
  std::string ending;   // "\r\n", "\n", "\r", or "" for a last line without one
  LineKind kind = LineKind::kOther;
  bool blank = false;
  std::wstring name;   // a section's or key's name, trimmed and lower-cased
  std::wstring value;  // a key's value, trimmed, quotes still on
};

struct Document {
  std::string bom;  // a UTF-8 byte-order mark the file starts with, kept on write
  std::vector<Line> lines;
};

// Read-modify-write of one file must not interleave with another in this process.
std::mutex g_write_mutex;

std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring Name(const std::wstring& text) { return Lower(Trim(text)); }

// Classifies one decoded line. A comment is never written to, but as for the system a read of
// a key named like it (";name") finds its value. A "[" line needs a "]" (the last one closes
// the name) to open a section; otherwise it may still hold a key. Lines without "=" carry
// nothing.
void Classify(const std::wstring& decoded, Line* line) {
  const std::wstring text = Trim(decoded);
  line->blank = text.empty();
  if (!text.empty() && text[0] == kCommentMark) {
    line->kind = LineKind::kComment;
    const size_t equals = text.find(L'=');
    if (equals != std::wstring::npos) {
      line->name = Name(text.substr(0, equals));
      line->value = Trim(text.substr(equals + 1));
    }
    return;
  }
  if (!text.empty() && text[0] == L'[') {
    const size_t close = text.rfind(L']');
    if (close != std::wstring::npos && close > 0) {
      line->kind = LineKind::kSection;
      line->name = Name(text.substr(1, close - 1));
      return;
    }
  }
  const size_t equals = text.find(L'=');
  if (equals == std::wstring::npos) return;
  line->kind = LineKind::kKey;
  line->name = Name(text.substr(0, equals));
  line->value = Trim(text.substr(equals + 1));
}

template <typename Char>
struct TextLine {
  std::basic_string<Char> content;
  std::basic_string<Char> ending;  // empty for a last line without one
};

// The lines of a text: "\r\n", "\n" and a lone "\r" each end one. An empty text has none.
template <typename Char>
std::vector<TextLine<Char>> SplitLines(const std::basic_string<Char>& text) {
  static const Char kBreaks[] = {Char('\r'), Char('\n'), Char(0)};
  std::vector<TextLine<Char>> lines;
  size_t start = 0;
  while (start < text.size()) {
    TextLine<Char> line;
    const size_t end = text.find_first_of(kBreaks, start);
    if (end == std::basic_string<Char>::npos) {
      line.content = text.substr(start);
      start = text.size();
    } else {
      const bool crlf = text[end] == Char('\r') && end + 1 < text.size() &&
                        text[end + 1] == Char('\n');
      line.content = text.substr(start, end - start);
      line.ending = text.substr(end, crlf ? 2 : 1);
      start = end + line.ending.size();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

Document Parse(const std::string& bytes) {
  Document doc;
  if (bytes.compare(0, kUtf8BomLength, kUtf8Bom) == 0) doc.bom = kUtf8Bom;
  const std::string body = bytes.substr(doc.bom.size());
  for (TextLine<char>& piece : SplitLines(body)) {
    Line line;
    line.content = std::move(piece.content);
    line.ending = std::move(piece.ending);
    doc.lines.push_back(std::move(line));
  }
  // One conversion for the whole text; per line only when the line breaks did not map one to
  // one, so an undecodable byte can never shift names onto other lines.
  const std::vector<TextLine<wchar_t>> decoded = SplitLines(ansi_to_wide(body));
  const bool aligned = decoded.size() == doc.lines.size();
  for (size_t i = 0; i < doc.lines.size(); ++i)
    Classify(aligned ? decoded[i].content : ansi_to_wide(doc.lines[i].content), &doc.lines[i]);
  return doc;
}

std::string Serialize(const Document& doc) {
  std::string bytes = doc.bom;
  for (const Line& line : doc.lines) bytes += line.content + line.ending;
  return bytes;
}

// Lines added to a file end as its first line does; a new file gets line feeds.
std::string LineEnding(const Document& doc) {
  for (const Line& line : doc.lines)
    if (!line.ending.empty()) return line.ending;
  return "\n";
}

size_t FindSection(const Document& doc, const std::wstring& name, size_t from = 0) {
  for (size_t i = from; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == LineKind::kSection && doc.lines[i].name == name) return i;
  return std::wstring::npos;
}

// The line after the section's last line: the next header, or the end of the file.
size_t SectionEnd(const Document& doc, size_t header) {
  size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != LineKind::kSection) ++i;
  return i;
}

size_t FindKey(const Document& doc, size_t header, const std::wstring& name) {
  const size_t end = SectionEnd(doc, header);
  for (size_t i = header + 1; i < end; ++i)
    if (doc.lines[i].kind == LineKind::kKey && doc.lines[i].name == name) return i;
  return std::wstring::npos;
}

// Parses the file; false when it exists but cannot be read. A missing file is empty.
// for_write: the document a write starts from, which a link at the name does not give (the
// write replaces the link, and what it points at must not end up in the new file).
bool Load(const std::string& path, bool for_write, Document* doc, bool* missing) {
  std::string bytes;
  const os::ReadStatus status =
      for_write ? os::read_file_at_name(path, &bytes) : os::read_file(path, &bytes);
  if (status == os::ReadStatus::kFailed) return false;
  *missing = status == os::ReadStatus::kMissing;
  *doc = Parse(bytes);
  return true;
}

// The value a reader sees: matching quotes around it are dropped.
std::wstring Unquote(const std::wstring& value) {
  if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') &&
      value.back() == value[0]) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The line a read of the key finds below the header (npos: the lines before the first header,
// which the system reads as a section without a name), or npos.
size_t FindReadKey(const Document& doc, size_t header, const std::wstring& name) {
  for (size_t i = header == std::wstring::npos ? 0 : header + 1;
       i < doc.lines.size() && doc.lines[i].kind != LineKind::kSection; ++i) {
    const Line& line = doc.lines[i];
    const bool comment = line.kind == LineKind::kComment && !line.name.empty();
    if ((line.kind == LineKind::kKey || comment) && line.name == name) return i;
  }
  return std::wstring::npos;
}

// What the key's value would be read as; false when the section or key is missing.
bool LookUp(const Document& doc, const std::wstring& section, const std::wstring& key,
            std::wstring* value) {
  const std::wstring section_name = Name(section);
  size_t line = std::wstring::npos;
  if (section_name.empty()) line = FindReadKey(doc, std::wstring::npos, Name(key));
  if (line == std::wstring::npos) {
    const size_t header = FindSection(doc, section_name);
    if (header == std::wstring::npos) return false;
    line = FindReadKey(doc, header, Name(key));
  }
  if (line == std::wstring::npos) return false;
  *value = Unquote(doc.lines[line].value);
  return true;
}

// Leading integer as RtlUnicodeStringToInteger reads it with base 0: control characters and
// blanks skipped, one sign, a "0x", "0o" or "0b" prefix, digits up to the first that does not
// belong to the base; the total wraps at 32 bits.
int ParseInteger(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && text[i] <= L' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == L'0') {
    const wchar_t prefix = text[i + 1];
    base = prefix == L'x' ? 16 : prefix == L'o' ? 8 : prefix == L'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    uint32_t digit = base;
    if (c >= L'0' && c <= L'9') digit = static_cast<uint32_t>(c - L'0');
    else if (c >= L'A' && c <= L'Z') digit = static_cast<uint32_t>(c - L'A' + 10);
    else if (c >= L'a' && c <= L'z') digit = static_cast<uint32_t>(c - L'a' + 10);
    if (digit >= base) break;
    total = total * base + digit;
  }
  return static_cast<int>(negative ? 0u - total : total);
}

// Names that would turn into other lines or change how the line reads are refused: line
// breaks anywhere, and in a key an "=", a leading "[" (which could make a section header) or a
// leading ";" (which would make a comment that no read finds).
bool ValidSection(const std::wstring& section) {
  return section.find_first_of(kLineBreaks) == std::wstring::npos;
}

bool ValidKey(const std::wstring& key) {
  return key.find_first_of(kLineBreaks) == std::wstring::npos &&
         key.find(L'=') == std::wstring::npos &&
         (key.empty() || (key[0] != L'[' && key[0] != kCommentMark));
}

// Puts the new value after the line's own "=" and the blanks that followed it; a line whose
// bytes show no "=" (a charset that encodes it otherwise) is written afresh.
std::string ReplaceValue(const std::string& content, const std::string& key_line,
                         const std::string& value) {
  const size_t equals = content.find('=');
  if (equals == std::string::npos) return key_line;
  size_t value_start = equals + 1;
  while (value_start < content.size() &&
         (content[value_start] == ' ' || content[value_start] == '\t')) {
    ++value_start;
  }
  return content.substr(0, value_start) + value;
}

Line NewLine(const std::string& content, const std::string& ending) {
  Line line;
  line.content = content;
  line.ending = ending;
  return line;
}

// Inserts a line before `at`, giving the line before it an ending if it was the unterminated
// last line of the file.
void InsertLine(Document* doc, size_t at, Line line) {
  if (at > 0 && doc->lines[at - 1].ending.empty()) doc->lines[at - 1].ending = line.ending;
  doc->lines.insert(doc->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void SetValue(Document* doc, const std::wstring& section, const std::wstring& key,
              const std::string& value) {
  const std::string ending = LineEnding(*doc);
  const std::string key_line = wide_to_ansi(key) + "=" + value;
  const size_t header = FindSection(*doc, Name(section));
  if (header == std::wstring::npos) {
    InsertLine(doc, doc->lines.size(), NewLine("[" + wide_to_ansi(section) + "]", ending));
    InsertLine(doc, doc->lines.size(), NewLine(key_line, ending));
    return;
  }
  const size_t existing = FindKey(*doc, header, Name(key));
  if (existing != std::wstring::npos) {
    doc->lines[existing].content = ReplaceValue(doc->lines[existing].content, key_line, value);
    return;
  }
  // After the section's last non-blank line, so blank lines before the next section stay there.
  size_t last = header;
  for (size_t i = header + 1; i < SectionEnd(*doc, header); ++i)
    if (!doc->lines[i].blank) last = i;
  InsertLine(doc, last + 1, NewLine(key_line, ending));
}

}  // namespace

struct ProfileReader::Parsed {
  Document doc;
};

ProfileReader::ProfileReader(const std::wstring& file) {
  auto parsed = std::make_unique<Parsed>();
  bool missing = false;
  if (Load(wide_to_ansi(file), false, &parsed->doc, &missing) && !missing)
    parsed_ = std::move(parsed);
}

ProfileReader::~ProfileReader() = default;

std::wstring ProfileReader::ReadString(const std::wstring& section, const std::wstring& key,
                                       const std::wstring& def, size_t buffer_size) const {
  if (buffer_size == 0) return std::wstring();
  std::wstring value;
  if (!parsed_ || !LookUp(parsed_->doc, section, key, &value)) {
    // The system drops trailing spaces of the default.
    value = def.substr(0, def.find_last_not_of(L' ') + 1);
  }
  if (value.size() > buffer_size - 1) value.resize(buffer_size - 1);
  return value;
}

int ProfileReader::ReadInt(const std::wstring& section, const std::wstring& key, int def) const {
  const std::wstring value = ReadString(section, key, L"", kIntBufferSize);
  return value.empty() ? def : ParseInteger(value);
}

std::wstring profile_read_string(const std::wstring& file, const std::wstring& section,
                                 const std::wstring& key, const std::wstring& def,
                                 size_t buffer_size) {
  return ProfileReader(file).ReadString(section, key, def, buffer_size);
}

int profile_read_int(const std::wstring& file, const std::wstring& section,
                     const std::wstring& key, int def) {
  return ProfileReader(file).ReadInt(section, key, def);
}

bool profile_write_string(const std::wstring& file, const std::wstring& section,
                          const std::wstring& key, const std::wstring& value,
                          ProfileAccess access) {
  const std::wstring section_name = Trim(section);
  const std::wstring key_name = Trim(key);
  if (!ValidSection(section_name) || !ValidKey(key_name)) return false;
  // A line break would end the value early for any reader; what follows it is not written.
  const std::string bytes = wide_to_ansi(value.substr(0, value.find_first_of(kLineBreaks)));

  std::lock_guard<std::mutex> lock(g_write_mutex);
  const std::string path = wide_to_ansi(file);
  // Writes killed before their rename would otherwise leave their temp files for ever.
  os::remove_abandoned_temp_files(path);
  Document doc;
  bool missing = false;
  if (!Load(path, true, &doc, &missing)) return false;
  const std::string before = Serialize(doc);
  SetValue(&doc, section_name, key_name, bytes);
  const std::string after = Serialize(doc);
  // An unchanged secret still narrows a file that others could read.
  const bool owner_only = access == ProfileAccess::kOwnerOnly;
  if (!missing && after == before && !(owner_only && os::open_to_others(path))) return true;
  return os::replace_file(path, after.data(), after.size(), owner_only ? kOwnerOnlyMode : 0666);
}

bool profile_delete_section(const std::wstring& file, const std::wstring& section) {
  std::lock_guard<std::mutex> lock(g_write_mutex);
  const std::string path = wide_to_ansi(file);
  os::remove_abandoned_temp_files(path);  // as in profile_write_string
  Document doc;
  bool missing = false;
  if (!Load(path, true, &doc, &missing)) return false;
  if (missing) return true;
  const std::wstring name = Name(section);
  bool removed = false;
  // Every section of that name goes, so that no later duplicate answers reads afterwards. Its
  // comments stay where they stood: they are the file's author's, not the section's.
  for (size_t header = FindSection(doc, name); header != std::wstring::npos;
       header = FindSection(doc, name, header)) {
    const auto first = doc.lines.begin() + static_cast<std::ptrdiff_t>(header);
    const auto last = doc.lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(doc, header));
    const auto goes = [](const Line& line) { return line.kind != LineKind::kComment; };
    doc.lines.erase(std::remove_if(first, last, goes), last);
    removed = true;
  }
  if (!removed) return true;
  const std::string after = Serialize(doc);
  return os::replace_file(path, after.data(), after.size());
}

}  // namespace kd_common
