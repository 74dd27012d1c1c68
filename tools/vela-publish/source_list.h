// The files of a source folder that a release publishes, and the ones it leaves out.
#pragma once

#include <string>
#include <vector>

#include "source_pass.h"

namespace vela_publish {

// A path below a source folder that is not published, and why.
struct LeftOut {
  std::string path;
  std::string reason;
};

// The regular files below dir, sorted by relative name. A symbolic link whose target lies inside
// dir is taken as the file it points at. False with a message when dir is no folder or cannot be
// listed, a name holds a backslash, or a link leads out of dir (a release never carries a file
// from elsewhere on the machine). Everything else that is no regular file (dangling links, links
// to folders, FIFOs, sockets, devices) is appended to left_out.
bool ListSources(const std::string& dir, std::vector<SourceFile>& files,
                 std::vector<LeftOut>& left_out, std::string& error);

// True when path is dir or lies below it, links resolved as far as they exist.
bool LiesWithin(const std::string& path, const std::string& dir);

}  // namespace vela_publish
