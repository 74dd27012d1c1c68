// The line the stand-in appends to velagc_starts.log beside itself for every start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velagc {

struct StartRecord {
  uint32_t pid = 0;
  int64_t session = -1;  // the session and process group it runs in, -1 when unknown
  int64_t group = -1;
  std::vector<std::string> argv;
  std::string data;  // the decoded client data
  bool valid = false;
  std::string reason;
  std::vector<int> children;
};

// Appends the record as one compact JSON line, written with a single write.
bool append_start_record(const std::string& log_path, const StartRecord& record);

}  // namespace velagc
