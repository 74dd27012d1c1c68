// Opening a web page in the user's browser.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// Hands the URL to xdg-open, started detached in a session of its own (the caller neither
// waits for it nor leaves a zombie behind). False when xdg-open is not installed or cannot be
// started, the "no browser opened" case. The URL is one argument, never shell text.
// On Windows the shell's "open" verb takes it, and only an http or https URL is handed on.
bool open_url(const std::string& url);

}  // namespace os
}  // namespace kd_common
