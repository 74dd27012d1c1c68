// The service stand-in (vela-service) for one run, with or without fault flags, and what its
// request log says about the file transfers it answered.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vela_faults {

// One request for a file of the release (a package or a single file).
struct FileRequest {
  std::string method;    // GET or HEAD
  std::string path;      // "/files/product/..." or "/packages/product.zip"
  int64_t range_start = 0;
};

class Service {
 public:
  ~Service() { Stop(); }
  // Starts bin_dir/vela-service on release_dir with a free port and the extra flags; its output
  // and request log go to files named after log_stem. False when it did not report ready within
  // ten seconds.
  bool Start(const std::string& bin_dir, const std::string& release_dir,
             const std::string& log_stem, const std::vector<std::string>& flags);
  // SIGTERM, then SIGKILL after five seconds.
  void Stop();
  int port() const { return port_; }
  std::vector<FileRequest> FileRequests() const;

 private:
  int pid_ = -1;
  int port_ = 0;
  std::string request_log_;
};

// Size of each file the release serves, by URL path.
std::map<std::string, int64_t> ServedSizes(const std::string& release_dir);

// How many GETs the service cut or stalled: a GET whose body (file size minus range start) is
// longer than `after` counts, up to `times` of them.
int CountBodiesPast(const std::vector<FileRequest>& requests,
                    const std::map<std::string, int64_t>& sizes, int64_t after, int times);

}  // namespace vela_faults
