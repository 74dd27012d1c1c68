// The launcher's analytics reporter: prepares the analytics recorder at every start and knows
// the start report of the internet-cafe edition.
#pragma once

#include <cstdint>
#include <string>

#include "kd_common/sensors_analytics.h"

class ShenceReport {
 public:
  static constexpr size_t kMaxStagedRecords = 32;

  // The process-wide reporter, created on first use and never destroyed, so that nothing
  // running at exit finds it gone; whoever ends the process calls Shutdown.
  static ShenceReport& Instance();

  ShenceReport() = default;
  ShenceReport(const ShenceReport&) = delete;
  ShenceReport& operator=(const ShenceReport&) = delete;

  // app_version null: the executable's file version. The staging folder "shence" beside the
  // executable is created here.
  void Init(const std::string& server_url, int32_t internal_version,
            const std::string& machine_id, const std::string& login_id,
            const std::string& edition, const char* app_version, bool is_login);
  // Tracks "tarnIB_start" with the result and logs that it did.
  void ReportStart(int32_t result);
  // One INFO line "[<tag>]: <message>"; the message is text of the process locale.
  bool Log(const std::string& message);
  // The folder that holds "shence"; "" (the default) means the executable's folder.
  void SetBaseDir(const std::wstring& dir) { base_dir_ = dir; }
  // Writes what is queued to the staging file (also done when a reporter of its own, not the
  // process-wide one, is destroyed).
  void Shutdown() { sdk_.Shutdown(); }

  const std::string& server_url() const { return server_url_; }
  const std::string& staging_file() const { return staging_file_; }
  const std::string& distinct_id() const { return distinct_id_; }
  const std::string& app_version() const { return app_version_; }
  int32_t internal_version() const { return internal_version_; }
  const sensors_analytics::Sdk& sdk() const { return sdk_; }

 private:
  std::wstring base_dir_;
  std::string server_url_;
  std::string staging_file_;
  std::string distinct_id_;
  std::string app_version_;
  int32_t internal_version_ = 0;
  std::string edition_;
  sensors_analytics::Sdk sdk_;
};
