// Serves release files: HEAD with Content-Length, GET with single byte ranges, and the faults
// that tests ask for.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

namespace vela_service {

// A parsed "bytes=" range against a file of a known size.
struct ByteRange {
  enum Kind { kNone, kSatisfiable, kUnsatisfiable } kind = kNone;
  uint64_t first = 0;
  uint64_t length = 0;
};

// One range ("bytes=A-B", "bytes=A-", "bytes=-N"); several ranges or another unit give kNone
// (the whole file is then sent, as a server may).
ByteRange ParseByteRange(const std::string& header, uint64_t size);

class FileResponder {
 public:
  explicit FileResponder(const Misbehaviour& faults)
      : faults_(faults), drops_left_(faults.drop_times), stalls_left_(faults.stall_times) {}

  void Serve(const httplib::Request& request, httplib::Response& response,
             const std::string& file_path);
  // Bodies still being sent end at their next chunk, so that stopping never waits out a pause.
  void Shutdown() { stopping_->store(true); }

 private:
  // True for as many GETs as --drop-times allows, each time a body longer than the cut comes.
  bool TakeDrop(uint64_t body_length);
  // The same for --stall-after and --stall-times.
  bool TakeStall(uint64_t body_length);
  void ServeBody(httplib::Response& response, const std::string& file_path, uint64_t first,
                 uint64_t length);

  const Misbehaviour faults_;
  std::atomic<int> drops_left_;
  std::atomic<int> stalls_left_;
  // Shared with the body providers, which the library may keep until after a response is sent.
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vela_service
