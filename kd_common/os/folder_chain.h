// Folders made below a root for files whose names come from outside (update-list names, ZIP
// entry names), so that a link planted inside the installation cannot lead a write elsewhere.
#pragma once

#include <string>

namespace kd_common {
namespace os {

// Makes root/relative a chain of folders, creating what is missing (root with its parents).
// The root and the folder right below it are taken as they are, links included: they are the
// installation's own places (the installation, update/, res/, a game's data folder), which its
// owner may have put on another disk behind a link before the launcher ran. Every deeper part
// is a folder the release makes, and only someone who can write inside the installation could
// have put a link there: such a link (a symbolic link or junction on Windows) is removed, not
// what it names, and a real folder made in its place. relative is split at "/" (and at "\" on
// Windows); empty and "." parts are skipped, a ".." part is refused. False when the chain is not
// all folders afterwards (a file in the way, no rights, a link that keeps coming back).
bool make_folders_below(const std::string& root, const std::string& relative);

}  // namespace os
}  // namespace kd_common
