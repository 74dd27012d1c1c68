/*
 * Parses key-file text already held in memory. group_values picks the raw values of one key out of
 * one group; a list value then goes to list_items, an Exec value through unescape_entry_value and
 * then exec_program. Nothing here reports an error: a missing group, key or word just gives an
 * empty result.
 */
#include "kd_common/os/desktop_entry_reader.h"

#include <cctype>
#include <sstream>

namespace kd_common {
namespace os {

std::string lower_ascii(std::string text) {
  // Without the cast a byte above 0x7F could reach tolower as a negative number, which is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim_blanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string unescape_entry_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      // Covers the doubled backslash; an unknown escape loses its backslash and keeps its
      // character.
      default: out += value[i];
    }
  }
  return out;
}

// Exec quoting lies beneath the value's own escapes, so those must be undone first. For "/opt/a
// b/run" %u in quotes as shown, the result is /opt/a b/run.
std::string exec_program(const std::string& exec) {
  std::string word;
  size_t i = 0;
  if (!exec.empty() && exec[0] == '"') {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      word += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) word += exec[i];
  }
  std::string program;
  // /opt/50%%/x becomes /opt/50%/x; a single "%" stays.
  for (size_t j = 0; j < word.size(); ++j) {
    program += word[j];
    if (word[j] == '%' && j + 1 < word.size() && word[j + 1] == '%') ++j;
  }
  return program;
}

std::vector<std::string> group_values(const std::string& text, const std::string& group,
                                      const std::string& key, bool fold_case) {
  std::stringstream in(text);
  std::vector<std::string> values;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    line = trim_blanks(line);
    if (!line.empty() && line[0] == '[') {
      // Every header decides anew, so a group that appears twice gives the values of both parts.
      inside = line == group;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    const std::string name = trim_blanks(line.substr(0, equals));
    if ((fold_case ? lower_ascii(name) : name) == key)
      values.push_back(trim_blanks(line.substr(equals + 1)));
  }
  return values;
}

std::vector<std::string> list_items(const std::string& value) {
  std::stringstream in(value);
  std::vector<std::string> items;
  for (std::string item; std::getline(in, item, ';');) {
    item = trim_blanks(item);
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

}  // namespace os
}  // namespace kd_common
