// Where the entries of a ZIP archive lie in its file, to turn away an archive whose entries share
// bytes or run into its central directory: such an archive unpacks to more than it holds (the
// overlapping "ZIP bomb") or reads differently in different readers.
#pragma once

#include <string>

#include <unzip.h>

namespace launcher_core {

// True when each entry of the open archive, from its local header to the end of its stored data,
// lies apart from every other entry and before the central directory. path is the archive's
// native path (its end records are read from there, as the reader found them). False also when
// an entry's header cannot be read or the end records are not where the reader found them.
// Leaves the archive at its first entry with no entry open.
bool EntriesLieApart(unzFile zip, const std::string& path);

}  // namespace launcher_core
