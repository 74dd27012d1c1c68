/*
 * Keeps the last signed serial of a release folder in a small text file, and tells a folder
 * without one, which counts as 0, from one whose file is unusable, which is an error.
 */
#include "release_serial.h"

#include "common/tool_flags.h"
#include "kd_common/os/file_io.h"

namespace vela_publish {

namespace {

// A serial of 16 digits and a line feed fits; anything longer is no serial of ours.
constexpr uint64_t kSerialFileLimit = 64;

std::string SerialPath(const std::string& release_dir) {
  return release_dir + "/" + kSerialFile;
}

}  // namespace

bool ReadLastSerial(const std::string& release_dir, int64_t& serial, std::string& error) {
  const std::string path = SerialPath(release_dir);
  std::string text;
  // Asks for one byte above the limit, so that a longer text can be told from one that just fits.
  const auto status = kd_common::os::read_file(path, kSerialFileLimit + 1, &text);
  if (status == kd_common::os::ReadStatus::kMissing) {
    serial = 0;
    return true;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (status != kd_common::os::ReadStatus::kOk || text.size() > kSerialFileLimit ||
      !vela_tool::ParseInt64(text, 1, kMaxSerial, serial)) {
    error = path + " holds no serial; give the next one with --serial";
    return false;
  }
  return true;
}

bool WriteLastSerial(const std::string& release_dir, int64_t serial, std::string& error) {
  const std::string text = std::to_string(serial) + "\n";
  // The text ends in a line feed, which ReadLastSerial strips before it parses: "42\n" reads back
  // as 42.
  if (!kd_common::os::replace_file(SerialPath(release_dir), text.data(), text.size())) {
    error = "cannot write " + SerialPath(release_dir);
    return false;
  }
  return true;
}

}  // namespace vela_publish
