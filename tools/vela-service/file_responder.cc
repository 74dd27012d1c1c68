#include "file_responder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace vela_service {

namespace {

constexpr uint64_t kChunk = 64 * 1024;
constexpr const char* kOctets = "application/octet-stream";

bool ParseDecimal(const std::string& text, uint64_t& out) {
  if (text.empty() || text.size() > 19) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  out = value;
  return true;
}

std::string ContentRange(uint64_t first, uint64_t length, uint64_t size) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" +
         std::to_string(size);
}

// Sleeps ms in short steps; false when the service is stopping meanwhile.
bool Pause(int ms, const std::atomic<bool>& stopping) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping.load()) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(10)));
  }
  return false;
}

void SetStatusOnly(httplib::Response& response, int status) {
  response.status = status;
  response.set_content("status " + std::to_string(status) + "\n", "text/plain");
}

// True for as many bodies as `left` allows, each time one longer than `after` comes (a negative
// `after` never).
bool TakeFault(int64_t after, uint64_t body_length, std::atomic<int>& left) {
  if (after < 0 || body_length <= static_cast<uint64_t>(after)) return false;
  int count = left.load();
  while (count > 0 && !left.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0;
}

// What one file body sends: the file's bytes [first, first + length), then `extra` filler bytes
// (UINT64_MAX: without end); cut, stalled or slowed as the faults ask. Offsets count body bytes.
struct BodyPlan {
  uint64_t first = 0;
  uint64_t length = 0;
  uint64_t extra = 0;
  uint64_t cut_at = UINT64_MAX;
  uint64_t stall_at = UINT64_MAX;
  int64_t stall_ms = -1;  // -1: until the client leaves or the service stops
  int slow_ms = 0;
};

// Sends nothing for ms (or, for -1, until the client is gone), ending early when the service
// stops.
void Stall(int64_t ms, httplib::DataSink& sink, const std::atomic<bool>& stopping) {
  if (ms >= 0) {
    Pause(ms, stopping);
    return;
  }
  while (Pause(50, stopping)) {
    if (sink.is_writable && !sink.is_writable()) return;
  }
}

// Sends the chunk that starts at offset; false ends the body by closing the connection.
bool SendChunk(const BodyPlan& plan, std::ifstream& file, uint64_t offset,
               httplib::DataSink& sink, const std::atomic<bool>& stopping) {
  if (offset >= plan.cut_at) return false;  // closes the connection mid-body
  if (offset >= plan.stall_at) {
    Stall(plan.stall_ms, sink, stopping);
    return false;
  }
  if (!Pause(plan.slow_ms, stopping)) return false;
  uint64_t count = std::min({kChunk, plan.cut_at - offset, plan.stall_at - offset});
  std::vector<char> buffer;
  if (offset < plan.length) {
    buffer.resize(static_cast<size_t>(std::min(count, plan.length - offset)));
    file.seekg(static_cast<std::streamoff>(plan.first + offset));
    if (!file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) return false;
  } else {
    buffer.assign(static_cast<size_t>(std::min(count, plan.extra - (offset - plan.length))), '#');
  }
  return sink.write(buffer.data(), buffer.size());
}

}  // namespace

ByteRange ParseByteRange(const std::string& header, uint64_t size) {
  ByteRange range;
  const std::string unit = "bytes=";
  if (header.compare(0, unit.size(), unit) != 0) return range;
  const std::string ranges = header.substr(unit.size());
  const size_t dash = ranges.find('-');
  if (dash == std::string::npos || ranges.find(',') != std::string::npos) return range;
  const std::string from_text = ranges.substr(0, dash);
  const std::string to_text = ranges.substr(dash + 1);
  uint64_t from = 0, to = 0;
  if (from_text.empty()) {  // the last N bytes
    if (!ParseDecimal(to_text, to) || to == 0) return range;
    range.kind = size == 0 ? ByteRange::kUnsatisfiable : ByteRange::kSatisfiable;
    range.length = to < size ? to : size;
    range.first = size - range.length;
    return range;
  }
  if (!ParseDecimal(from_text, from)) return range;
  if (to_text.empty()) {
    to = size == 0 ? 0 : size - 1;
  } else if (!ParseDecimal(to_text, to) || to < from) {
    return range;
  }
  if (from >= size) {
    range.kind = ByteRange::kUnsatisfiable;
    return range;
  }
  if (to >= size) to = size - 1;
  range.kind = ByteRange::kSatisfiable;
  range.first = from;
  range.length = to - from + 1;
  return range;
}

bool FileResponder::TakeDrop(uint64_t body_length) {
  return TakeFault(faults_.drop_after, body_length, drops_left_);
}

bool FileResponder::TakeStall(uint64_t body_length) {
  return TakeFault(faults_.stall_after, body_length, stalls_left_);
}

void FileResponder::ServeBody(httplib::Response& response, const std::string& file_path,
                              uint64_t first, uint64_t length) {
  BodyPlan plan;
  plan.first = first;
  plan.length = length;
  plan.extra = faults_.endless_body ? UINT64_MAX : static_cast<uint64_t>(faults_.extra_body);
  if (length == 0 && plan.extra == 0) {  // the library then writes "Content-Length: 0" itself
    return;
  }
  const uint64_t total = plan.extra > UINT64_MAX - length ? UINT64_MAX : length + plan.extra;
  if (TakeDrop(total)) plan.cut_at = static_cast<uint64_t>(faults_.drop_after);
  if (TakeStall(total)) plan.stall_at = static_cast<uint64_t>(faults_.stall_after);
  plan.stall_ms = faults_.stall_ms;
  plan.slow_ms = faults_.slow_ms;
  auto file = std::make_shared<std::ifstream>(file_path, std::ios::binary);
  std::shared_ptr<std::atomic<bool>> stopping = stopping_;
  if (plan.extra == 0 && faults_.chunked) {
    // As a server that generates its answers sends them: no length, chunks until done.
    response.set_chunked_content_provider(
        kOctets, [plan, file, stopping](size_t offset, httplib::DataSink& sink) {
          if (offset >= plan.length) {
            sink.done();
            return true;
          }
          return SendChunk(plan, *file, offset, sink, *stopping);
        });
    return;
  }
  if (plan.extra == 0) {
    // offset counts body bytes already sent; the library asks until length is reached.
    response.set_content_provider(
        length, kOctets, [plan, file, stopping](size_t offset, size_t, httplib::DataSink& sink) {
          return SendChunk(plan, *file, offset, sink, *stopping);
        });
    return;
  }
  // No length: the body ends when the connection closes, as an overlong answer would.
  response.set_content_provider(
      kOctets, [plan, file, stopping, total](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        return SendChunk(plan, *file, offset, sink, *stopping);
      });
}

void FileResponder::Serve(const httplib::Request& request, httplib::Response& response,
                          const std::string& file_path) {
  const bool head = request.method == "HEAD";
  if (faults_.file_status != 0 && !(head && faults_.status_head_ok)) {
    SetStatusOnly(response, faults_.file_status);
    if (!faults_.location.empty()) response.set_header("Location", faults_.location);
    return;
  }
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(file_path, ec);
  if (ec) {
    SetStatusOnly(response, 500);
    return;
  }
  response.status = 200;
  if (head) {
    if (faults_.no_content_length || faults_.chunked) {
      // A provider without length: the library writes neither Content-Length nor chunking.
      response.set_content_provider(kOctets, [](size_t, httplib::DataSink&) { return false; });
    } else if (size > 0) {
      response.set_content_provider(size, kOctets,
                                    [](size_t, size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
  ByteRange range;
  if (request.has_header("Range") && !faults_.ignore_range) {
    range = ParseByteRange(request.get_header_value("Range"), size);
  }
  if (range.kind == ByteRange::kUnsatisfiable) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (range.kind == ByteRange::kSatisfiable) {
    response.status = 206;
    response.set_header("Content-Range", ContentRange(range.first, range.length, size));
    ServeBody(response, file_path, range.first, range.length);
    return;
  }
  ServeBody(response, file_path, 0, size);
}

}  // namespace vela_service
