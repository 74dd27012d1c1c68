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
  if (faults_.drop_after < 0 || body_length <= static_cast<uint64_t>(faults_.drop_after)) {
    return false;
  }
  int left = drops_left_.load();
  while (left > 0 && !drops_left_.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

void FileResponder::ServeBody(httplib::Response& response, const std::string& file_path,
                              uint64_t first, uint64_t length) {
  if (length == 0) {  // the library then writes "Content-Length: 0" itself
    return;
  }
  auto file = std::make_shared<std::ifstream>(file_path, std::ios::binary);
  const bool cut = TakeDrop(length);
  const uint64_t cut_at = cut ? static_cast<uint64_t>(faults_.drop_after) : length;
  const int slow_ms = faults_.slow_ms;
  std::shared_ptr<std::atomic<bool>> stopping = stopping_;
  // offset counts body bytes already sent; the library asks until length is reached.
  auto provider = [file, first, cut_at, slow_ms, stopping](size_t offset, size_t left,
                                                           httplib::DataSink& sink) {
    if (offset >= cut_at) return false;  // closes the connection mid-body
    if (!Pause(slow_ms, *stopping)) return false;
    uint64_t count = left < kChunk ? left : kChunk;
    if (offset + count > cut_at) count = cut_at - offset;
    std::vector<char> buffer(count);
    file->seekg(static_cast<std::streamoff>(first + offset));
    if (!file->read(buffer.data(), static_cast<std::streamsize>(count))) return false;
    return sink.write(buffer.data(), buffer.size());
  };
  response.set_content_provider(length, kOctets, provider);
}

void FileResponder::Serve(const httplib::Request& request, httplib::Response& response,
                          const std::string& file_path) {
  const bool head = request.method == "HEAD";
  if (faults_.file_status != 0 && !(head && faults_.status_head_ok)) {
    SetStatusOnly(response, faults_.file_status);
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
    if (faults_.no_content_length) {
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
