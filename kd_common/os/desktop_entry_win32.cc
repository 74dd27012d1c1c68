// Shell links (.lnk through the shell's link object) and the URL protocol under the registry's
// class root: what freedesktop.org entries stand for on Linux.
#include "kd_common/os/desktop_entry.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <cctype>

#include "kd_common/command_line.h"
#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {

namespace {

using win32::acp_to_utf16;
using win32::utf16_to_acp;

constexpr wchar_t kLinkExtension[] = L".lnk";
// Counted in UTF-16 units, with the extension included.
constexpr size_t kMaxFileNameUnits = 255;
constexpr size_t kMaxSchemeLength = 64;
constexpr wchar_t kUserClasses[] = L"Software\\Classes";
// Names the system keeps for devices, whatever extension follows them.
constexpr const wchar_t* kDeviceNames[] = {L"CON",  L"PRN",  L"AUX",  L"NUL",  L"COM1", L"COM2",
                                           L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8",
                                           L"COM9", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5",
                                           L"LPT6", L"LPT7", L"LPT8", L"LPT9"};

// One reference to a COM object, released on destruction.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (object_ != nullptr) object_->Release();
  }
  // A copy would hold the same pointer without a reference of its own, and the second destructor
  // would release it once too often.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  // For calls that hand back an interface through a void**. The pointer is overwritten without a
  // release, so pass it only while the object is still empty.
  void** out() { return reinterpret_cast<void**>(&object_); }

 private:
  Interface* object_ = nullptr;
};

// A shell link object and its file interface; both null when the shell cannot give them.
struct ShellLink {
  // Two references to one underlying object, each released by its own ComRef: link takes the
  // settings, file loads and saves them.
  ComRef<IShellLinkW> link;
  ComRef<IPersistFile> file;

  // The link must exist before it can be asked for its file interface, and && keeps that order. If
  // the second step fails, link is still released by its destructor.
  bool Create() {
    return SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkW, link.out())) &&
           SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.out()));
  }
};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring WithBackslashes(std::wstring path) {
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// Compares spelling only, ignoring case and the kind of slash: C:/Games/A.exe equals
// c:\games\a.exe. The disk is not consulted, so a short 8.3 name and its long form count as
// different.
bool SamePath(const std::wstring& a, const std::wstring& b) {
  const std::wstring left = WithBackslashes(a);
  const std::wstring right = WithBackslashes(b);
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// A folder that already ends in a separator, such as C:\, gets no second one; an empty folder
// leaves the bare name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || IsSeparator(folder.back())) return folder + name;
  return folder + L"\\" + name;
}

// The further words of a command line, quoted so the program splits them back as they were.
std::wstring ArgumentText(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::wstring();
  std::vector<std::wstring> words = {L"x"};  // element 0 follows other rules: a stand-in
  for (const std::string& argument : arguments) words.push_back(acp_to_utf16(argument));
  return join_command_line(words).substr(2);
}

// The whole stem must match, in any case: con is a device name, console and COM10 are not.
bool IsDeviceName(const std::wstring& stem) {
  for (const wchar_t* device : kDeviceNames)
    if (_wcsicmp(stem.c_str(), device) == 0) return true;
  return false;
}

// A scheme of RFC 3986: a letter, then letters, digits, "+", "-" and "." (never a key path).
bool IsSchemeName(const std::string& scheme) {
  // The casts keep the character tests defined for bytes above 0x7F, which a signed char holds as
  // negative numbers.
  if (scheme.empty() || scheme.size() > kMaxSchemeLength ||
      !std::isalpha(static_cast<unsigned char>(scheme[0])))
    return false;
  for (const char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// Opens the key or creates it along with any missing parents. A null value_name writes the key's
// default value.
bool WriteRegistryString(HKEY root, const std::wstring& key_path, const wchar_t* value_name,
                         const std::wstring& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, key_path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The size is in bytes and must include the terminating null, so even the empty "URL Protocol"
  // text is stored as 2 bytes.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  const bool written = RegSetValueExW(key, value_name, 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(text.c_str()),
                                      bytes) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

// The four values of a URL protocol below `root` (a class root).
bool WriteProtocol(HKEY root, const std::wstring& prefix, const std::wstring& scheme,
                   const std::wstring& program) {
  const std::wstring key = prefix + scheme;
  const size_t separator = program.find_last_of(L"\\/");
  const std::wstring file_name =
      separator == std::wstring::npos ? program : program.substr(separator + 1);
  // Stops at the first value that cannot be written, and false lets register_scheme_handler turn
  // to the next root. The command quotes the program so that a path with blanks stays one word,
  // and %1 so that the URL arrives as one argument.
  return WriteRegistryString(root, key, nullptr, L"URL:" + scheme + L" protocol") &&
         WriteRegistryString(root, key, L"URL Protocol", std::wstring()) &&
         WriteRegistryString(root, key + L"\\Shell\\Open\\Command", nullptr,
                             L"\"" + program + L"\" \"%1\"") &&
         WriteRegistryString(root, key + L"\\DefaultIcon", nullptr, file_name);
}

}  // namespace

// Desktop entries exist only where freedesktop.org desktops do; nothing here writes one.
std::string desktop_entry_text(const DesktopEntry&) { return std::string(); }
bool write_desktop_entry(const std::string&, const DesktopEntry&) { return false; }

// The steps depend on their order: bad characters are replaced first, then the device check sees
// the final stem, and the cut comes last so that an added "_" is counted too.
std::string desktop_file_name(const std::string& name) {
  std::wstring file = acp_to_utf16(name);
  if (file.empty()) file = L"_";
  // Characters no file name may hold, and a separator, become "_".
  for (wchar_t& c : file)
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c) != nullptr) c = L'_';
  // A device name counts up to the first dot, whatever follows: con.txt has the stem con and ends
  // up as _con.txt.lnk.
  const std::wstring stem = file.substr(0, file.find(L'.'));
  if (IsDeviceName(stem)) file = L"_" + file;
  // The array size includes the terminating null, hence the 1 taken off: 255 - (5 - 1) leaves 251
  // units for the name.
  const size_t limit = kMaxFileNameUnits - (sizeof(kLinkExtension) / sizeof(wchar_t) - 1);
  if (file.size() > limit) {
    file.resize(limit);
    // A high surrogate left at the end has lost its second half and would not be valid text.
    if (file.back() >= 0xD800 && file.back() <= 0xDBFF) file.pop_back();  // a cut pair
  }
  return utf16_to_acp(file + kLinkExtension);
}

EntryOwner desktop_entry_owner(const std::string& path, const std::string& program) {
  const std::wstring wide = acp_to_utf16(path);
  if (wide.empty()) return EntryOwner::kAbsent;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Only an error that means the file is missing gives kAbsent. Any other failure, such as denied
  // access, means something may be there, and kForeign keeps callers from replacing it.
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return win32::is_missing_error(GetLastError()) ? EntryOwner::kAbsent : EntryOwner::kForeign;
  // Folders, reparse points and oversized files are turned away before the shell is asked to load
  // them. A nonzero high half means 4 GiB or more, which the low half alone would not show.
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      data.nFileSizeHigh != 0 || data.nFileSizeLow > kMaxEntryBytes)
    return EntryOwner::kForeign;
  // Ours is a link that starts the program; anything else is the user's.
  win32::ScopedCom com;
  // Declared after com so that it is destroyed first: the interfaces must be released while COM is
  // still initialised. create_desktop_shortcut keeps the same order.
  ShellLink shell_link;
  if (!com.usable() || !shell_link.Create() ||
      FAILED(shell_link.file->Load(wide.c_str(), STGM_READ)))
    return EntryOwner::kForeign;
  wchar_t target[MAX_PATH] = {};
  // GetPath gives S_FALSE, a success code, when the link holds no path, so the test is for S_OK
  // itself and not SUCCEEDED. Without a program to compare with, no link can be called ours.
  if (shell_link.link->GetPath(target, MAX_PATH, nullptr, 0) != S_OK || program.empty())
    return EntryOwner::kForeign;
  return SamePath(target, acp_to_utf16(program)) ? EntryOwner::kOurs : EntryOwner::kForeign;
}

bool create_desktop_shortcut(const std::string& target, const std::string& folder,
                             const std::string& name, const std::vector<std::string>& arguments,
                             const std::string& working_dir, const std::string& description,
                             const std::string& icon) {
  if (folder.empty()) return false;
  // Once the slashes are turned, the searches below need to look for the backslash only.
  const std::wstring program = WithBackslashes(acp_to_utf16(target));
  const size_t separator = program.find_last_of(L'\\');
  const std::wstring target_dir =
      separator == std::wstring::npos ? std::wstring() : program.substr(0, separator);
  std::wstring link_name = acp_to_utf16(name);
  if (link_name.empty()) {
    link_name = separator == std::wstring::npos ? program : program.substr(separator + 1);
    // With no name given, C:\Games\run.exe yields run. A dot in first place is part of the name
    // and is not cut.
    const size_t dot = link_name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) link_name.resize(dot);
  }
  const std::wstring folder_path = acp_to_utf16(folder);
  // Passing the name through desktop_file_name turns its separators into "_", so the link stays
  // directly in the folder.
  const std::wstring link_path =
      JoinPath(folder_path, acp_to_utf16(desktop_file_name(utf16_to_acp(link_name))));
  // Tested after the conversion, since it is the converted text that the shell calls below
  // receive.
  if (program.empty() || folder_path.empty()) return false;

  win32::ScopedCom com;
  ShellLink shell_link;
  if (!com.usable() || !shell_link.Create()) return false;
  IShellLinkW* link = shell_link.link.get();
  link->SetPath(program.c_str());
  // A program often looks for its files relative to the folder it starts in, so the target's own
  // folder is the default.
  const std::wstring start_in =
      working_dir.empty() ? target_dir : WithBackslashes(acp_to_utf16(working_dir));
  link->SetWorkingDirectory(start_in.c_str());
  const std::wstring argument_text = ArgumentText(arguments);
  if (!argument_text.empty()) link->SetArguments(argument_text.c_str());
  // Index 0 takes the first icon in the file. With no call, the link shows the target's own icon.
  if (!icon.empty()) link->SetIconLocation(WithBackslashes(acp_to_utf16(icon)).c_str(), 0);
  if (!description.empty()) link->SetDescription(acp_to_utf16(description).c_str());
  link->SetShowCmd(SW_SHOWNORMAL);
  // Until this call the settings live only in the link object; Save is what puts the .lnk file on
  // disk.
  return SUCCEEDED(shell_link.file->Save(link_path.c_str(), TRUE));
}

// The Start menu is the installer's: the launcher keeps no menu entry of its own there.
std::string application_menu_dir() { return std::string(); }
std::string menu_file_name(const std::string& name) { return desktop_file_name(name); }
EntryWrite refresh_menu_entry(const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&) {
  // There is no menu folder to write to here, so neither kWritten nor kUnchanged could be true.
  return EntryWrite::kFailed;
}

bool scheme_handler_registered(const std::string& scheme) {
  if (!IsSchemeName(scheme)) return false;
  // The scheme goes straight into a key path, so IsSchemeName has to come first: a backslash in it
  // would lead to another key.
  const std::wstring key = acp_to_utf16(scheme) + L"\\Shell\\Open\\Command";
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return false;
  // Only the key's existence matters; its command is not read, so the handle can be closed at
  // once.
  RegCloseKey(opened);
  return true;
}

// Tries the class root first and the user's own classes only when that fails. HKEY_CLASSES_ROOT is
// a merged view that includes Software\Classes of the current user, so scheme_handler_registered
// finds the protocol in either place.
bool register_scheme_handler(const std::string& scheme, const std::string& program) {
  if (!IsSchemeName(scheme) || program.empty()) return false;
  const std::wstring name = acp_to_utf16(scheme);
  const std::wstring path = WithBackslashes(acp_to_utf16(program));
  // A quote inside the path would end the quoted program early in the command and change what gets
  // started.
  if (path.empty() || path.find(L'"') != std::wstring::npos) return false;
  // The machine's class root needs an administrator; a user's own classes serve the same
  // lookups for that user.
  return WriteProtocol(HKEY_CLASSES_ROOT, std::wstring(), name, path) ||
         WriteProtocol(HKEY_CURRENT_USER, std::wstring(kUserClasses) + L"\\", name, path);
}

}  // namespace os
}  // namespace kd_common
