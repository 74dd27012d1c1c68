// The analytics reporter over the recorder of sensors_analytics.h.
#include "kd_common/ShenceReport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "kd_common/curl/service_environment.h"
#include "kd_common/file_helper.h"
#include "kd_common/os/file_stream.h"
#include "kd_common/os/paths.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace {

constexpr const char kStartEvent[] = "tarnIB_start";
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoLayout = 0x00010000;

uint32_t little_endian_word(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The file version of the fixed version block embedded in the file ("%u.%u.%u.%u"), "" when the
// file has none. The block is the signature, the layout version, then the file version words.
std::string file_version_text(const std::string& path) {
  kd_common::os::FileStream file;
  if (!file.Open(path, true)) return std::string();
  constexpr size_t kChunk = 1 << 16;
  constexpr size_t kBlock = 16;  // signature, layout, file version high and low words
  std::string window;
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    const int64_t n = file.Read(chunk.data(), chunk.size());
    if (n <= 0) return std::string();
    window.append(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n));
    for (size_t at = 0; at + kBlock <= window.size(); at += 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(window.data()) + at;
      if (little_endian_word(p) != kFixedInfoSignature ||
          little_endian_word(p + 4) != kFixedInfoLayout)
        continue;
      const uint32_t high = little_endian_word(p + 8), low = little_endian_word(p + 12);
      char text[48];
      std::snprintf(text, sizeof(text), "%u.%u.%u.%u", high >> 16, high & 0xFFFF, low >> 16,
                    low & 0xFFFF);
      return text;
    }
    // Keep the unscanned tail (the block is 4-byte aligned in the file).
    const size_t keep = std::min(window.size(), kBlock) & ~size_t(3);
    window.erase(0, window.size() - keep);
  }
}

}  // namespace

ShenceReport& ShenceReport::Instance() {
  static ShenceReport report;
  return report;
}

void ShenceReport::Init(const std::string& server_url, int32_t internal_version,
                        const std::string& machine_id, const std::string& login_id,
                        const std::string& edition, const char* app_version, bool is_login) {
  server_url_ = server_url;
  distinct_id_ = login_id.size() > 1 ? login_id : machine_id;
  const std::wstring base = base_dir_.empty() ? kd_common::get_install_dir() : base_dir_;
  const std::string folder = kd_common::wide_to_ansi(base) + "/shence";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error))
    std::filesystem::create_directory(folder, error);
  staging_file_ = folder + "/staging_file";
  app_version_ = app_version != nullptr ? std::string(app_version)
                                        : file_version_text(kd_common::os::executable_path());
  internal_version_ = internal_version;
  edition_ = edition;
  sdk_.Init(staging_file_, server_url_, distinct_id_, is_login, kMaxStagedRecords);
}

void ShenceReport::ReportStart(int32_t result) {
  sensors_analytics::PropertiesNode properties;
  properties.SetString("tarnIB_result", std::to_string(result));
  properties.SetString("tarnIB_login_channel",
                       kd_common::ServiceEnvironment::Instance().GetLoginName());
  properties.SetString("tarnIB_version", app_version_);
  properties.SetNumber("tarnIB_Internal_version", internal_version_);
  sdk_.Track(kStartEvent, properties);
  Log(kd_common::wide_to_ansi(L"网吧版本启动上报"));
}

bool ShenceReport::Log(const std::string& message) {
  const std::string tag = kd_common::wide_to_utf8(L"神策");
  const std::string text = kd_common::ansi_to_utf8(message);
  KD_LOG(kd_common::LOG_LEVEL_INFO, "[%s]: %s", tag.c_str(), text.c_str());
  return true;
}
