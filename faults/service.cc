/*
 * Runs vela-service as a child process and turns what it leaves on disk into facts a caller can
 * compare. Start launches it and polls its output file for the port; Stop ends it and clears pid
 * and port but keeps the request log path, so FileRequests still works afterwards. CountBodiesPast
 * joins those requests with the sizes from ServedSizes by URL path.
 */
#include "service.h"

#include <json/json.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "processes.h"

namespace vela_faults {
namespace {

constexpr int kReadyTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsFilePath(const std::string& path) {
  return path.rfind("/files/", 0) == 0 || path.rfind("/packages/", 0) == 0;
}

// The first byte of "bytes=A-B" or "bytes=A-"; 0 for anything else (a suffix range never comes
// from the launcher).
int64_t RangeStart(const std::string& value) {
  if (value.rfind("bytes=", 0) != 0) return 0;
  try {
    return std::stoll(value.substr(6));
  } catch (...) {
    return 0;
  }
}

}  // namespace

bool Service::Start(const std::string& bin_dir, const std::string& release_dir,
                    const std::string& log_stem, const std::vector<std::string>& flags) {
  Stop();
  const std::string out = log_stem + ".out";
  request_log_ = log_stem + ".requests";
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(out).parent_path(), error);
  // Output left by an earlier run with the same stem could hold a ready line with an old port,
  // which the loop below would accept.
  std::filesystem::remove(out);
  std::filesystem::remove(request_log_);
  std::vector<std::string> argv = {bin_dir + "/vela-service", "--release", release_dir,
                                   "--port", "0", "--request-log", request_log_};
  argv.insert(argv.end(), flags.begin(), flags.end());
  pid_ = Spawn(argv, std::string(), out);
  if (pid_ < 0) return false;
  for (int waited = 0; waited < kReadyTimeoutMs; waited += 10) {
    const std::string text = ReadAll(out);
    const size_t at = text.find("ready http=");
    // The output may be read in the middle of a write, so the port is taken once its line has
    // ended: "ready http=40" could be the front of "ready http=40123". The prefix is 11 characters
    // long, so atoi starts at the 4.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port_ = std::atoi(text.c_str() + at + 11);
      return port_ > 0;
    }
    if (ExitStatus(pid_) >= 0) break;
    SleepMs(10);
  }
  Stop();
  return false;
}

void Service::Stop() {
  // With 0 or -1, kill would signal a whole process group or every process it may reach, so
  // nothing is sent without a child. This also makes repeated calls harmless.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(pid_, kStopTimeoutMs) == -2) {
    kill(pid_, SIGKILL);
    WaitExit(pid_, kStopTimeoutMs);
  }
  pid_ = -1;
  port_ = 0;
}

std::vector<FileRequest> Service::FileRequests() const {
  std::vector<FileRequest> requests;
  std::istringstream lines(ReadAll(request_log_));
  for (std::string line; std::getline(lines, line);) {
    Json::Value record;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(line);
    // A line that is not a complete JSON object, such as one still being written, is skipped.
    if (!Json::parseFromStream(builder, in, &record, &errors) || !record.isObject()) continue;
    FileRequest request;
    request.method = record["method"].asString();
    request.path = record["path"].asString();
    if (!IsFilePath(request.path)) continue;
    // Each header is a [name, value] pair. Without a Range header range_start stays 0, meaning the
    // whole file; with several, the last one counts.
    for (const Json::Value& header : record["headers"])
      if (header.size() == 2 && header[0].asString() == "Range")
        request.range_start = RangeStart(header[1].asString());
    requests.push_back(request);
  }
  return requests;
}

std::map<std::string, int64_t> ServedSizes(const std::string& release_dir) {
  std::map<std::string, int64_t> sizes;
  namespace fs = std::filesystem;
  for (const char* top : {"files", "packages"}) {
    std::error_code error;
    // A missing folder sets error and the loop is not entered, so a release with just one of the
    // two still gives its sizes.
    for (fs::recursive_directory_iterator it(release_dir + "/" + top, error), end;
         !error && it != end; it.increment(error)) {
      if (!it->is_regular_file()) continue;
      const std::string relative = fs::relative(it->path(), release_dir).string();
      sizes["/" + relative] = static_cast<int64_t>(it->file_size());
    }
  }
  return sizes;
}

int CountBodiesPast(const std::vector<FileRequest>& requests,
                    const std::map<std::string, int64_t>& sizes, int64_t after, int times) {
  int count = 0;
  for (const FileRequest& request : requests) {
    if (request.method != "GET" || count >= times) continue;
    const auto size = sizes.find(request.path);
    if (size == sizes.end()) continue;
    // For a file of 1000 bytes and a range start of 400 the body is 600 bytes: it counts when
    // after is 599, not when it is 600.
    if (size->second - request.range_start > after) ++count;
  }
  return count;
}

}  // namespace vela_faults
