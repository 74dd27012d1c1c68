// One entry of the update list.
#pragma once

#include <cstdint>
#include <string>

// A list may hold tens of thousands of entries, so an entry keeps its texts as UTF-8 in one
// string and hands each out in the form the engine uses; the installed file's path is not kept
// at all (LauncherCoreWrapper::LocalPathOf).
struct UpdateItem {
  UpdateItem() = default;
  // list_name is "N" as the list spells it (backslashes kept), "" when it is name.
  UpdateItem(const std::wstring& name, const std::wstring& list_name, const std::wstring& md5,
             const std::string& url, const std::string& alt_url = std::string(),
             const std::string& sha256 = std::string());

  std::wstring name() const;      // "N", relative to the installation (and to the update folder)
  std::wstring ListName() const;  // "N" as the list spells it: the hot-update key
  bool spelled_otherwise() const;  // the list spells the name otherwise than name()
  std::wstring md5() const;       // "M", hexadecimal, compared without regard to case
  std::string url() const;        // "URL"
  std::string alt_url() const;    // a second address; no list fills it
  std::string sha256() const;     // "S", 64 hexadecimal digits; "" when the list gives none

  int64_t size = 0;  // "L"; an entry of size 0 (or less) is dropped
  int32_t type = 0;  // "TP": 1 external component, 0 product file
  bool in_component_folder = false;  // installed below the external-component folder

 private:
  enum Text { kName, kMd5, kUrl, kAltUrl, kListName, kSha256 };
  std::string Piece(Text which) const;

  // name, md5, url, alt_url, the list's spelling and the SHA-256, each followed by a zero byte (none of them
  // holds one: the list reader ends every text at its first).
  std::string texts_;
};
