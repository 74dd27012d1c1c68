// qualified_function_name: the "ns::Class::Method" part of the compiler's function signature.
#include <cctype>
#include <string>

#include "kd_common/other/other.h"

namespace kd_common {
namespace {

const std::string kLambdaMark = "::<lambda";

bool is_identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool opens(char c) { return c == '(' || c == '<' || c == '[' || c == '{'; }
bool closes(char c) { return c == ')' || c == '>' || c == ']' || c == '}'; }

void trim(std::string* text) {
  const size_t first = text->find_first_not_of(' ');
  const size_t last = text->find_last_not_of(' ');
  *text = first == std::string::npos ? std::string() : text->substr(first, last - first + 1);
}

// The "(" matching the ")" at close, or npos.
size_t matching_open(const std::string& text, size_t close) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (text[i] == ')') ++depth;
    if (text[i] == '(' && --depth == 0) return i;
  }
  return std::string::npos;
}

// Where the keyword "operator" of an operator's name starts in text, or npos.
size_t operator_keyword(const std::string& text) {
  for (size_t at = text.rfind("operator"); at != std::string::npos;
       at = at == 0 ? std::string::npos : text.rfind("operator", at - 1)) {
    const size_t after = at + 8;
    const bool starts_word = at == 0 || !is_identifier_char(text[at - 1]);
    const bool ends_word = after >= text.size() || !is_identifier_char(text[after]);
    if (starts_word && ends_word) return at;
  }
  return std::string::npos;
}

// The qualified name ending just before end: back over scopes and template arguments to the
// blank (or "*", "&") that separates it from the return type.
size_t name_start(const std::string& text, size_t end) {
  int depth = 0;
  for (size_t i = end; i-- > 0;) {
    const char c = text[i];
    if (closes(c)) {
      ++depth;
    } else if (opens(c)) {
      if (depth == 0) return i + 1;
      --depth;
    } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
      return i + 1;
    }
  }
  return 0;
}

std::string signature_name(std::string text) {
  // Template arguments gcc lists after the signature: "... [with T = int]".
  const size_t with = text.find(" [with ");
  if (with != std::string::npos && !text.empty() && text.back() == ']') text.erase(with);
  // A lambda is named after the function around it.
  const size_t lambda = text.rfind(kLambdaMark);
  if (lambda != std::string::npos) return signature_name(text.substr(0, lambda)) + "::<lambda>";

  const size_t close = text.rfind(')');
  if (close == std::string::npos) {
    trim(&text);
    return text;
  }
  const size_t open = matching_open(text, close);
  if (open == std::string::npos) return text;
  std::string head = text.substr(0, open);
  trim(&head);
  const size_t keyword = operator_keyword(head);
  if (keyword != std::string::npos) {
    // "operator()", "operator<", "operator new", "operator const char*": all up to the list.
    return head.substr(name_start(head, keyword));
  }
  if (!head.empty() && head.back() == ')') {
    // A function returning a function pointer: "void (* ns::get())(int)"; the name sits in the
    // group before the last parameter list.
    const size_t inner_open = matching_open(head, head.size() - 1);
    if (inner_open != std::string::npos) {
      return signature_name(head.substr(inner_open + 1, head.size() - inner_open - 2));
    }
  }
  return head.substr(name_start(head, head.size()));
}

}  // namespace

std::string qualified_function_name(const char* pretty_function) {
  if (pretty_function == nullptr) return std::string();
  try {
    return signature_name(pretty_function);
  } catch (...) {
    return pretty_function;
  }
}

}  // namespace kd_common
