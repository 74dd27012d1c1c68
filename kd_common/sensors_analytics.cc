// The analytics recorder: a bounded queue in memory, a staging file of JSON lines on disk.
#include "kd_common/sensors_analytics.h"

#include <cctype>
#include <chrono>
#include <sstream>
#include <vector>

#include "kd_common/os/file_io.h"

namespace sensors_analytics {

namespace {

constexpr size_t kMaxDistinctId = 255;
constexpr size_t kMaxStagingBytes = 4 << 20;  // far beyond what a few dozen records need

// One to 100 characters, starting with a letter, '_' or '$': "$start" and "a1" pass, "1a" and
// "a-b" do not. The casts keep the ctype calls defined for bytes above 127.
bool is_identifier(const std::string& name) {
  if (name.empty() || name.size() > 100) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_' && name[0] != '$')
    return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Without indentation a record stays on one line; Shutdown relies on that when it splits the
  // staging file at line feeds.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

int64_t now_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void PropertiesNode::SetString(const std::string& name, const std::string& value) {
  // Any other name is dropped silently; a name set twice keeps the last value.
  if (is_identifier(name)) values_[name] = value;
}

void PropertiesNode::SetNumber(const std::string& name, int64_t value) {
  if (is_identifier(name)) values_[name] = Json::Int64(value);
}

bool Sdk::Init(const std::string& staging_file, const std::string& server_url,
               const std::string& distinct_id, bool is_login, size_t max_staged) {
  // Checked before any member changes, so a refused call leaves a running recorder as it was.
  if (initialized_ || distinct_id.empty() || distinct_id.size() > kMaxDistinctId ||
      max_staged == 0)
    return false;
  staging_file_ = staging_file;
  server_url_ = server_url;
  distinct_id_ = distinct_id;
  is_login_ = is_login;
  max_staged_ = max_staged;
  initialized_ = true;
  return true;
}

bool Sdk::Track(const std::string& event, const PropertiesNode& properties) {
  if (!initialized_ || !is_identifier(event)) return false;
  Json::Value record(Json::objectValue);
  record["type"] = "track";
  record["event"] = event;
  record["distinct_id"] = distinct_id_;
  record["is_login_id"] = is_login_;
  record["time"] = Json::Int64(now_milliseconds());
  record["properties"] = properties.values();
  // The record is text from here on: later changes to the properties do not reach it. Pushing
  // comes before trimming, so the newest record stays even with max_staged_ at 1.
  queue_.push_back(compact(record));
  while (queue_.size() > max_staged_) queue_.pop_front();
  return true;
}

void Sdk::Shutdown() {
  if (!initialized_) return;
  // Cleared first, so the destructor finds nothing to do after an explicit call.
  initialized_ = false;
  if (queue_.empty() || staging_file_.empty()) return;
  std::string staged;
  kd_common::os::read_file(staging_file_, kMaxStagingBytes, &staged);
  std::vector<std::string> records;
  std::stringstream lines(staged);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) records.push_back(line);
  records.insert(records.end(), queue_.begin(), queue_.end());
  queue_.clear();
  // With 5 records staged, 3 queued and max_staged_ at 6, first is 2: the two oldest staged ones
  // go.
  const size_t first = records.size() > max_staged_ ? records.size() - max_staged_ : 0;
  std::string text;
  for (size_t i = first; i < records.size(); ++i) text += records[i] + "\n";
  kd_common::os::replace_file(staging_file_, text.data(), text.size(), 0600);
}

}  // namespace sensors_analytics
