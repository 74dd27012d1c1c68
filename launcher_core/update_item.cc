/*
 * Packs an entry's six texts into one zero-separated string and finds each again by counting
 * terminators, so every accessor call scans from the front and builds a new string.
 */
#include "launcher_core/update_item.h"

#include "kd_common/text.h"

UpdateItem::UpdateItem(const std::wstring& name, const std::wstring& list_name,
                       const std::wstring& md5, const std::string& url,
                       const std::string& alt_url, const std::string& sha256) {
  // This order must match the Text enum, not the parameter order, since Piece finds a text by
  // position alone.
  for (const std::string& piece : {kd_common::wide_to_utf8(name), kd_common::wide_to_utf8(md5),
                                   url, alt_url, kd_common::wide_to_utf8(list_name), sha256}) {
    // Appending through c_str() stops at a zero byte inside a text, which would otherwise shift
    // every later piece.
    texts_.append(piece.c_str());
    texts_.push_back('\0');
  }
}

std::string UpdateItem::Piece(Text which) const {
  size_t start = 0;
  // For name "ab", kMd5 (1) takes one step: the zero at index 2 gives start 3.
  for (int i = 0; i < which && start < texts_.size(); ++i)
    start = texts_.find('\0', start) + 1;
  // A default-constructed entry holds no terminators, so each of its texts reads as empty.
  if (start >= texts_.size()) return std::string();
  return std::string(texts_.c_str() + start);
}

std::wstring UpdateItem::name() const { return kd_common::utf8_to_wide(Piece(kName)); }
std::wstring UpdateItem::md5() const { return kd_common::utf8_to_wide(Piece(kMd5)); }
std::string UpdateItem::url() const { return Piece(kUrl); }
std::string UpdateItem::alt_url() const { return Piece(kAltUrl); }
std::string UpdateItem::sha256() const { return Piece(kSha256); }
bool UpdateItem::spelled_otherwise() const { return !Piece(kListName).empty(); }

std::wstring UpdateItem::ListName() const {
  const std::string spelled = Piece(kListName);
  return kd_common::utf8_to_wide(spelled.empty() ? Piece(kName) : spelled);
}
