// Which service environment the launcher talks to: base URLs, credentials, the signed header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kd_common {

// 32 lower-case hex digits: MD5 of channel + signing key + timestamp in decimal.
// The key is the instance's sign_key() (the build setting unless settings.ini overrides it).
std::string MakeSign(int64_t timestamp, const std::string& channel);
// The same with the signing key given explicitly.
std::string MakeSign(int64_t timestamp, const std::string& channel, const std::string& key);

// base and path with exactly one "/" between them: the base's trailing slashes and the path's
// leading ones give way to it. Hosts come from settings.ini as people write them, with or
// without the final "/", and "http://host:8080" + "qx-version/..." would name another port.
// Slashes inside the path stay; an empty base gives "/" and the path, which no request reaches.
std::string join_url(const std::string& base, const std::string& path);

class ServiceEnvironment {
 public:
  // The process-wide instance, created on first use and never destroyed, so that a thread
  // still running at exit never finds it gone.
  static ServiceEnvironment& Instance();
  // A separate object with the compiled settings, for tests that need one per case. The
  // launcher itself only ever uses Instance().
  static ServiceEnvironment CreateForTest() { return ServiceEnvironment(); }

  // Reads client.ini, pin.dat and settings.ini from the module's directory (empty: executable).
  // Every setting starts again from its compiled value before settings.ini is read. A pin.dat
  // value holding a control byte (below 0x20, or 0x7F) is taken as empty: it goes into a
  // request header line as it is, and a line break there would add a header of its own.
  void Load(const std::string& edition, const std::wstring& module = std::wstring());
  // Writes one error line per pin.dat member that the last Load refused, naming the member but
  // never its value. Load runs before the logger exists, so the entry point calls this once
  // logging has started.
  void LogPinRefusals() const;

  std::string GetApiBaseUrl(uint32_t index) const;
  std::string GetNetbarBaseUrl() const;
  std::string GetUpgradeUrl(uint32_t index) const;
  std::string GetChannelPackageConfUrl() const;
  std::string GetReportUrl() const;
  // Header lines separated by CR LF, no line break after the last (sign) line.
  std::string MakeRequestHeader(const std::string& product_type) const;
  std::string GetAppId(const std::string& product_type) const;
  std::string GetBusiType(const std::string& product_type) const;
  // The busiType of the second product (product type "2"), whose channel configuration lies
  // below resources/.
  std::string GetProduct2BusiType() const { return product2_busi_type_; }
  int GetReqChannel(const std::string& product_type) const { (void)product_type; return 3; }
  bool IsTestMode() const { return launch_mode_ > 0; }
  std::string GetLoginName() const { return name_; }
  int32_t launch_mode() const { return launch_mode_; }

  // Settings shared with the service and the client (compiled in, settings.ini may override).
  const std::string& sign_key() const { return sign_key_; }
  const std::string& data_key() const { return data_key_; }
  const std::string& token_word() const { return token_word_; }
  const std::string& service_page() const { return service_page_; }
  const std::string& log_scramble_key() const { return log_scramble_key_; }
  const std::string& ca_bundle() const { return ca_bundle_; }
  // Base64 Ed25519 public keys, comma-separated, that must sign every update list; "" when
  // lists are taken unsigned.
  const std::string& release_keys() const { return release_keys_; }
  // Files the update worker fetches at once: [Update] Connections, 1 to kMaxUpdateConnections;
  // a value outside that range, or no number, gives the compiled default.
  static constexpr int kMaxUpdateConnections = 16;
  static constexpr int kDefaultUpdateConnections = 6;
  int update_connections() const;
  // The all-users desktop folder; "" means the user's own desktop.
  const std::string& common_desktop() const { return common_desktop_; }

 private:
  // One overridable setting: where settings.ini keeps it, what the build compiled in and the
  // field that holds it.
  struct Setting {
    const wchar_t* section;
    const wchar_t* key;
    const char* compiled;
    std::string ServiceEnvironment::*field;
  };
  static const Setting kSettings[];
  // The production API hosts in the order of their index.
  static std::string ServiceEnvironment::*const kBaseUrls[];

  ServiceEnvironment();
  void ResetSettings();
  void ReadSettingsFile(const std::wstring& file);
  void ReadPinFile(const std::wstring& file);

  std::string base_url0_, base_url1_, base_url2_, base_url3_, base_url4_;
  int32_t launch_mode_ = 0;
  std::string net_bar_code_;
  std::string name_;
  std::vector<std::string> refused_pin_members_;  // names of the pin.dat members taken as empty
  std::string edition_ = "0";

  std::string test_api1_, test_api2_, netbar_api_, netbar_test_api1_, netbar_test_api2_;
  std::string collector_, netbar_collector_;
  std::string sign_key_, app_id_, busi_type_, netbar_app_id_, netbar_busi_type_;
  std::string product2_app_id_, product2_busi_type_;
  std::string data_key_, token_word_, service_page_, log_scramble_key_, ca_bundle_;
  std::string release_keys_;
  std::string common_desktop_;
  std::string update_connections_;
};

}  // namespace kd_common
