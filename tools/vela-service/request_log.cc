#include "request_log.h"

#include <json/json.h>

#include <cstdio>

namespace vela_service {

namespace {

// The HTTP library adds the peer and local addresses as pseudo headers; they were not sent.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

std::string RawQuery(const std::string& target) {
  size_t mark = target.find('?');
  return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

}  // namespace

std::string RequestLog::FormatLine(const httplib::Request& request, const char* scheme) {
  Json::Value line(Json::objectValue);
  line["method"] = request.method;
  line["path"] = request.path;
  line["query"] = RawQuery(request.target);
  line["scheme"] = scheme;
  Json::Value headers(Json::arrayValue);
  for (const auto& header : request.headers) {
    if (IsPseudoHeader(header.first)) continue;
    Json::Value pair(Json::arrayValue);
    pair.append(header.first);
    pair.append(header.second);
    headers.append(pair);
  }
  line["headers"] = headers;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, line);
}

void RequestLog::Append(const httplib::Request& request, const char* scheme) {
  if (path_.empty()) return;
  const std::string line = FormatLine(request, scheme) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Opened per line so a test may read or truncate the file at any time.
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (!file) return;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace vela_service
