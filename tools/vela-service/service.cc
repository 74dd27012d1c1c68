/*
 * Answers HTTP requests from a release folder: Attach puts a hook ahead of a server's routing, the
 * hook logs the request, and Handle picks the answer by path. The version and channel paths need a
 * signed header; other paths are looked up in the folder. Documents pass through Substitute, so
 * they carry the address of the listener that was asked, while signature files and files in
 * subfolders do not. Worker threads share one Service, so the counter of list requests is atomic.
 */
#include "service.h"

#include <json/json.h>

#include <chrono>
#include <thread>

namespace vela_service {

namespace {

constexpr const char* kJson = "application/json;charset=UTF-8";
constexpr const char* kXml = "application/xml;charset=UTF-8";
constexpr const char* kSignatureType = "application/json";

// Wall-clock time, because it is handed to CheckSignedHeader with the allowed window; a steady
// clock's count would mean nothing to another process.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a text shorter than the suffix the unsigned subtraction
  // would wrap.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Channel names select channels/NAME.json; only plain names are looked up.
bool IsPlainName(const std::string& name) {
  // A slash is not among the allowed characters either, so the name stays a single segment of the
  // path built from it.
  if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The HTTP status and the document's code are separate: a refused signature goes out with status
// 200 and its own code.
void SetError(httplib::Response& response, int status, int code, const std::string& message) {
  response.status = status;
  response.set_content(ErrorDocument(code, message), kJson);
}

void SetNotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("not found\n", "text/plain");
}

// A signature file, byte for byte: it is the publisher's as it was signed, no document in
// which to put this service's address.
void AnswerBytes(const std::string& path, httplib::Response& response) {
  std::string bytes;
  if (!Release::ReadWhole(path, bytes)) {
    SetNotFound(response);
    return;
  }
  response.status = 200;
  response.set_content(bytes, kSignatureType);
}

}  // namespace

std::string ErrorDocument(int code, const std::string& message) {
  Json::Value doc(Json::objectValue);
  doc["success"] = false;
  doc["code"] = code;
  doc["msg"] = message;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, doc);
}

Service::Service(const Options& options, Credentials credentials)
    : options_(options),
      credentials_(std::move(credentials)),
      release_(options.release_dir),
      log_(options.request_log),
      files_(options.faults) {}

// The hook keeps this and the scheme pointer but a copy of base, so the Service and the scheme
// text must outlive the server's use of the hook.
void Service::Attach(httplib::Server& server, const std::string& base, const char* scheme) {
  // Everything goes through the pre-routing hook so that Range is handled here alone (the
  // library's own range code has no 416) and every request is logged before it is answered.
  server.set_pre_routing_handler(
      [this, base, scheme](const httplib::Request& request, httplib::Response& response) {
        // Only the parsed ranges are dropped; the Range header stays in request.headers for the
        // log and for files_.
        const_cast<httplib::Request&>(request).ranges.clear();
        log_.Append(request, scheme);
        Handle(request, response, base);
        return httplib::Server::HandlerResponse::Handled;
      });
  // Short keep-alive so that stopping does not wait long for idle connections.
  server.set_keep_alive_timeout(1);
}

void Service::Handle(const httplib::Request& request, httplib::Response& response,
                     const std::string& base) {
  if (request.method != "GET" && request.method != "HEAD") {
    SetError(response, 405, 405, "method not allowed");
    return;
  }
  if (request.path == kUpgradePath || request.path == kNetbarUpgradePath) {
    AnswerVersion(request, response, base);
  } else if (request.path == kChannelPackagePath) {
    AnswerChannelPackage(request, response, base);
  } else {
    AnswerStatic(request, response, base);
  }
}

bool Service::CheckSigned(const httplib::Request& request, httplib::Response& response) {
  const SignCheck check =
      CheckSignedHeader(request.headers, credentials_, NowMs(), options_.time_window_ms);
  // After false the response is already filled in, so callers just return.
  if (check.ok()) return true;
  // The service refuses with a normal 200 answer whose document says why.
  SetError(response, 200, check.code, check.message);
  return false;
}

void Service::AnswerVersion(const httplib::Request& request, httplib::Response& response,
                            const std::string& base) {
  // Tested before the signature, so unsigned requests meet this fault too. The status doubles as
  // the code in the document.
  if (options_.faults.version_status != 0) {
    SetError(response, options_.faults.version_status, options_.faults.version_status,
             "service unavailable");
    return;
  }
  if (!CheckSigned(request, response)) return;
  AnswerDocument(release_.dir() + "/" + kVersionDocument, response, base);
}

void Service::AnswerChannelPackage(const httplib::Request& request, httplib::Response& response,
                                   const std::string& base) {
  if (!CheckSigned(request, response)) return;
  const std::string name = request.get_param_value("packageName");
  std::string path;
  // A missing, refused or unknown name leaves path empty and ends at the general channel document.
  // For example, packageName=abc gives channels/abc.json if that file exists, otherwise
  // channel.json.
  if (IsPlainName(name)) {
    path = release_.Resolve(std::string("/") + kChannelFolder + "/" + name + ".json");
  }
  if (path.empty()) path = release_.dir() + "/" + kChannelDocument;
  AnswerDocument(path, response, base);
}

void Service::AnswerDocument(const std::string& path, httplib::Response& response,
                             const std::string& base) {
  std::string text;
  if (!Release::ReadWhole(path, text)) {
    SetError(response, 404, 404, "no such document");
    return;
  }
  response.status = 200;
  response.set_content(Release::Substitute(text, base), EndsWith(path, ".xml") ? kXml : kJson);
}

bool Service::ListFails() {
  const Misbehaviour& faults = options_.faults;
  // fetch_add returns the count before this request, so numbering starts at 0 and parallel
  // requests get different numbers. With list_served 2 and list_status_times 3, requests 0 and 1
  // are answered, 2 to 4 fail, and 5 is answered again; with -1 everything from 2 on fails.
  const int request = lists_served_.fetch_add(1);
  if (request < faults.list_served) return false;
  return faults.list_status_times < 0 || request < faults.list_served + faults.list_status_times;
}

bool Service::AnswerSignatureFault(httplib::Response& response) {
  const Misbehaviour& faults = options_.faults;
  if (faults.no_signature) {
    SetNotFound(response);
    return true;
  }
  if (faults.signature_file.empty()) return false;
  AnswerBytes(faults.signature_file, response);
  return true;
}

// A top-level .xml document is an update list: the list faults apply to it alone, not to its
// signature file beside it, which tests control with the signature faults.
void Service::AnswerStatic(const httplib::Request& request, httplib::Response& response,
                           const std::string& base) {
  // Works on the request path before Resolve, so a signature fault answers even where the release
  // has no such file, and in subfolders as well.
  if (EndsWith(request.path, kListSignatureSuffix) && AnswerSignatureFault(response)) return;
  const std::string path = release_.Resolve(request.path);
  if (path.empty()) {
    SetNotFound(response);
    return;
  }
  if (!Release::IsTopLevel(request.path)) {
    files_.Serve(request, response, path);
    return;
  }
  if (EndsWith(path, kSignatureSuffix)) {
    AnswerBytes(path, response);
    return;
  }
  if (options_.faults.list_delay_ms > 0 && EndsWith(path, ".xml"))
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.faults.list_delay_ms));
  // ListFails stands last because it counts each call: the && keeps other documents, and runs
  // without a list status, from using up numbers.
  if (options_.faults.list_status != 0 && EndsWith(path, ".xml") && ListFails()) {
    response.status = options_.faults.list_status;
    response.set_content("status " + std::to_string(response.status) + "\n", "text/plain");
    return;
  }
  AnswerDocument(path, response, base);
}

}  // namespace vela_service
