// A small analytics recorder with the interface the launcher expects of its analytics kit:
// initialise, properties, track, shut down. Tracked events wait in a bounded queue and are
// written to the staging file at shutdown; nothing is ever sent anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <json/json.h>

namespace sensors_analytics {

// The properties of one event: names are identifiers, string values UTF-8.
class PropertiesNode {
 public:
  void SetString(const std::string& name, const std::string& value);
  void SetNumber(const std::string& name, int64_t value);
  const Json::Value& values() const { return values_; }

 private:
  Json::Value values_{Json::objectValue};
};

class Sdk {
 public:
  Sdk() = default;
  ~Sdk() { Shutdown(); }
  Sdk(const Sdk&) = delete;
  Sdk& operator=(const Sdk&) = delete;

  // False (and uninitialised) when the distinct id is empty or longer than 255 characters or
  // max_staged is 0; a second initialisation is ignored and returns false.
  bool Init(const std::string& staging_file, const std::string& server_url,
            const std::string& distinct_id, bool is_login, size_t max_staged);
  // Queues the event (the oldest record goes when the queue is full). Ignored, false, while
  // uninitialised or for a name that is no identifier.
  bool Track(const std::string& event, const PropertiesNode& properties);
  // Writes the queued records after those already staged, keeping the newest max_staged, one
  // JSON object per line; the file is replaced atomically. Nothing is written when nothing is
  // queued. The recorder is uninitialised afterwards.
  void Shutdown();

  bool initialized() const { return initialized_; }
  size_t queued() const { return queue_.size(); }

 private:
  bool initialized_ = false;
  std::string staging_file_;
  std::string server_url_;
  std::string distinct_id_;
  bool is_login_ = false;
  size_t max_staged_ = 0;
  std::deque<std::string> queue_;  // records, each one compact JSON line without its line feed
};

}  // namespace sensors_analytics
