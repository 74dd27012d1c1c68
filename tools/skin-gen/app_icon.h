// The launcher's application icon: one mark drawn at every size Windows asks of an icon group,
// packed as an .ico file whose images are PNG (the form Windows takes since Vista).
#pragma once

#include <string>

namespace skin_gen {

// Writes the .ico to path; false (with *error set) when an image cannot be drawn or written.
bool WriteAppIcon(const std::string& path, std::string* error);

}  // namespace skin_gen
