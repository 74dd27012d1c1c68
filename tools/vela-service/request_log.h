// One JSON line per request received, appended to a file, for tests to read back.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>

namespace vela_service {

class RequestLog {
 public:
  // An empty path makes Append do nothing.
  explicit RequestLog(std::string path) : path_(std::move(path)) {}

  // {"headers":[[name,value],...],"method":..,"path":..,"query":..,"scheme":..}. Headers come
  // sorted by name without regard to case (the HTTP library keeps no arrival order); repeated
  // names keep their order.
  void Append(const httplib::Request& request, const char* scheme);
  static std::string FormatLine(const httplib::Request& request, const char* scheme);

 private:
  std::string path_;
  std::mutex mutex_;
};

}  // namespace vela_service
