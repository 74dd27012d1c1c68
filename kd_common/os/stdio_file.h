// C stdio files by native path, not inherited by the processes this one starts.
#pragma once

#include <cstdio>
#include <string>

namespace kd_common {
namespace os {

// fopen with the C modes ("rb", "wb", "ab", "a"...); the path is in the ANSI code page.
// Null when the file cannot be opened. The caller closes it with fclose. A mode that writes
// opens as open_for_writing (file_io.h) does: a link at the final name gives way to a new file,
// and only a regular file is opened.
std::FILE* open_stdio_file(const std::string& path, const char* mode);

}  // namespace os
}  // namespace kd_common
