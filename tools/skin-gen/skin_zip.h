// Packs the skin: folder entries, then the files from memory, deflated, with a fixed date so
// the same content always gives the same archive bytes.
#pragma once

#include <string>
#include <vector>

namespace skin_gen {

struct SkinEntry {
  std::string name;   // "/" separated, as the toolkit asks for it
  std::string bytes;
};

// Writes the archive at path (replacing it). folders are names ending in "/". False, with
// *error naming what failed, when the archive cannot be written; a partial archive is removed.
bool WriteSkinZip(const std::string& path, const std::vector<std::string>& folders,
                  const std::vector<SkinEntry>& files, std::string* error);

}  // namespace skin_gen
