// Path helpers of the update engine: wide paths with "/" separators, crossing to the system in
// the locale's charset, and the test that keeps names from outside below their root.
#pragma once

#include <cstdint>
#include <string>

namespace launcher_core {

// The native (narrow) form of a wide path.
std::string Native(const std::wstring& path);
// UTF-8 for log lines.
std::string Utf8(const std::wstring& text);

// A name from the update list or an archive with its "\" separators turned into "/".
std::wstring WithSlashes(std::wstring name);
// True for a relative name none of whose parts is "..": joined to a root it stays below it.
bool IsContainedName(const std::wstring& name);
// Up to and including the last "/", or "" (a name with "\" inside keeps it).
std::wstring FolderOf(const std::wstring& path);
// After the last "/".
std::wstring FileNameOf(const std::wstring& path);

bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
bool Contains(const std::wstring& text, const wchar_t* part);

// File-system queries and changes that never throw; a failure reads as false.
bool PathExists(const std::wstring& path);  // anything, a dangling link included
bool IsDirectory(const std::wstring& path);
bool IsLink(const std::wstring& path);     // a symbolic link, whatever it points at
int64_t FileSize(const std::wstring& path);  // of a regular file (links followed); -1 otherwise
bool CreateDirectories(const std::wstring& dir);  // true when it is a folder afterwards
// For a name from outside (list or archive) below its root: root/relative made of folders,
// with links followed only at the root and the folder right below it, and deeper ones replaced
// by real folders (kd_common::os::make_folders_below). True when it is a folder afterwards.
bool CreateFoldersBelow(const std::wstring& root, const std::wstring& relative);
bool RemoveFile(const std::wstring& path);        // true when nothing is there afterwards

}  // namespace launcher_core
