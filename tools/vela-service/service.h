// The stand-in's request handling: the signed API endpoints, the release's documents and files.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>

#include "credentials.h"
#include "file_responder.h"
#include "options.h"
#include "release.h"
#include "request_log.h"

namespace vela_service {

// API paths as the launcher appends them to its base URL.
inline constexpr const char* kUpgradePath = "/qx-version/version/upgrade";
inline constexpr const char* kNetbarUpgradePath = "/netbar-api/version/upgrade";
inline constexpr const char* kChannelPackagePath =
    "/qx-assist/channelPackageConf/getChannelPackageConf";

// Answer documents in the release folder.
inline constexpr const char* kVersionDocument = "version.json";
inline constexpr const char* kChannelDocument = "channel.json";
inline constexpr const char* kChannelFolder = "channels";

// Shared by every listener; all members are safe to use from the library's worker threads.
class Service {
 public:
  Service(const Options& options, Credentials credentials);

  // Routes every request of server through this service. base is the listener's own
  // "scheme://127.0.0.1:PORT" that replaces the placeholder in documents.
  void Attach(httplib::Server& server, const std::string& base, const char* scheme);
  // Ends running file bodies early; call before stopping the listeners.
  void Shutdown() { files_.Shutdown(); }

 private:
  void Handle(const httplib::Request& request, httplib::Response& response,
              const std::string& base);
  void AnswerVersion(const httplib::Request& request, httplib::Response& response,
                     const std::string& base);
  void AnswerChannelPackage(const httplib::Request& request, httplib::Response& response,
                            const std::string& base);
  bool CheckSigned(const httplib::Request& request, httplib::Response& response);
  void AnswerDocument(const std::string& path, httplib::Response& response,
                      const std::string& base);
  void AnswerStatic(const httplib::Request& request, httplib::Response& response,
                    const std::string& base);
  // --no-signature or --signature for a list's signature file; false when neither is given.
  bool AnswerSignatureFault(httplib::Response& response);
  // Whether this request of a top-level .xml document gets the list status (counts it).
  bool ListFails();

  const Options options_;
  const Credentials credentials_;
  const Release release_;
  RequestLog log_;
  FileResponder files_;
  std::atomic<int> lists_served_{0};  // top-level .xml documents asked for so far
};

// A list's signature file lies beside it, at its name with this appended.
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kListSignatureSuffix = ".xml.sig";

// The service's refusal document: {"code":N,"msg":"...","success":false}.
std::string ErrorDocument(int code, const std::string& message);

}  // namespace vela_service
