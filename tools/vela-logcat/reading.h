// Reading the paths of the command line once, or following them as they grow.
#pragma once

#include "options.h"

namespace vela_logcat {

// Prints every record of options.paths (with follow: and every record written later, until
// SIGINT or SIGTERM) and a count per file to stderr. The exit code: 0 every line read, 1 some
// line undecodable, 2 a path that cannot be read.
int read_paths(const Options& options);

}  // namespace vela_logcat
