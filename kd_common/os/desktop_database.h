// The cache of the application menu's folder (mimeinfo.cache, by update-desktop-database): what
// desktops read to learn which entries handle which types and URL schemes.
#pragma once

#include <cstdint>
#include <string>

namespace kd_common {
namespace os {

enum class DatabaseRefresh {
  kDone,         // the tool ran and succeeded
  kToolMissing,  // update-desktop-database is not on PATH: the desktop reads the folder itself
  kFailed,       // it could not be started, or ended with an error or a signal
  kTimedOut,     // it ran past the time allowed and was ended
};

// How long the tool may take: it reads one folder of a few files.
inline constexpr uint32_t kDatabaseTimeoutMs = 10000;

// Runs update-desktop-database on `folder` (found on PATH, its output discarded) and waits at
// most timeout_ms for it; one still running then is killed. On Windows there is no such cache:
// kToolMissing.
DatabaseRefresh refresh_desktop_database(const std::string& folder,
                                         uint32_t timeout_ms = kDatabaseTimeoutMs);
// A short text for the log ("done", "tool missing", "failed", "timed out").
const char* database_refresh_text(DatabaseRefresh result);

}  // namespace os
}  // namespace kd_common
