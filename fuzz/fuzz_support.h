// What the fuzz targets share: a scratch folder per process, file helpers that abort instead of
// failing quietly, and a listing of a folder to see what a step left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Ends the run with a finding when condition is false.
void Check(bool condition);

// A folder of its own for this process, made on first use and removed with everything in it
// when the process ends normally. It lies below $VELA_FUZZ_TMP when that is set (fuzz/run.sh
// points it at a folder it removes itself, so a crashed run leaves nothing either), else in
// /dev/shm when there is one (every input touches files), else in the temp folder.
const std::string& ScratchFolder();

// A fresh empty folder of that name in the scratch folder (anything there before is removed).
std::string FreshFolder(const std::string& name);

// Replaces the file with bytes; aborts when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; "" when it cannot be read.
std::string ReadFile(const std::string& path);
void RemoveTree(const std::string& path);

// Every path below folder, relative to it, with "/" after folders and "@" after symbolic links
// (which are not followed), sorted.
std::vector<std::string> TreeOf(const std::string& folder);

// The input as text, as the parsers see their bytes.
inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Base64 as OpenSSL writes it (one line, padded): the product only decodes.
std::string Base64(const std::string& bytes);

}  // namespace fuzz
