// Signed releases: with release keys configured, an update list is taken only when the
// signature file beside it vouches for exactly these bytes, for the version offered, unexpired
// and not older than a release this installation accepted before.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "kd_common/curl/service_environment.h"
#include "kd_common/other/other.h"
#include "kd_common/profile.h"
#include "kd_common/release/envelope.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/service_request.h"

namespace {

namespace release = kd_common::release;

// The largest 64-bit serial has 19 digits, so it fits with room to spare.
constexpr size_t kSerialBuffer = 32;

// A SHA-256 digest is 32 bytes, hence 64 hex digits; either case is accepted.
bool IsHex64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  return true;
}

// Logs "reason (detail): url", leaving the parentheses out when there is no detail.
void LogRefusal(const std::string& url, const std::string& reason, const std::string& detail) {
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "update list refused: %s%s%s%s: %s", reason.c_str(),
         detail.empty() ? "" : " (", kd_common::clip_for_log(detail).c_str(),
         detail.empty() ? "" : ")", kd_common::clip_for_log(url).c_str());
}

}  // namespace

bool LauncherCoreWrapper::ReleasesSigned() {
  return !kd_common::ServiceEnvironment::Instance().release_keys().empty();
}

// The highest serial recorded so far, or 0 when there is none. Text that is not wholly a
// non-negative number counts as none: "17" gives 17, while "17x", "-3" or a number too large for
// strtoll gives 0.
int64_t LauncherCoreWrapper::AcceptedSerial() {
  const std::string text = kd_common::wide_to_utf8(kd_common::profile_read_string(
      config_path_, L"Release", L"serial", L"", kSerialBuffer));
  char* end = nullptr;
  // strtoll reports overflow only through errno and never clears it, so an old error would
  // otherwise spoil a good serial.
  errno = 0;
  const long long serial = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0' || serial < 0) return 0;
  return serial;
}

// Starts the download at once, so it can run while the caller fetches the list. The null returned
// without release keys is what AcceptRelease takes to mean that releases are unsigned.
std::unique_ptr<launcher_core::BackgroundGet> LauncherCoreWrapper::FetchSignature(
    const std::string& url) {
  if (!ReleasesSigned()) return nullptr;
  // Only a successful answer is a signature file; an error page is none.
  return std::make_unique<launcher_core::BackgroundGet>(
      url + release::kSignatureSuffix,
      kd_common::HttpBounds{release::kEnvelopeLimit, ListBounds(url).origin, true});
}

// Checks the list's bytes before its entries are relied on. Nothing is stored on disk here: the
// serial is only kept in signed_serial_ until SignedEntriesComplete has gone through the entries.
bool LauncherCoreWrapper::AcceptRelease(const std::string& url, const std::string& list,
                                        launcher_core::BackgroundGet* signature) {
  // Cleared first, so a refused or unsigned list cannot leave the serial of an earlier one behind.
  signed_serial_ = -1;
  if (signature == nullptr) return true;
  release::Expectation expected;
  std::string detail;
  if (!release::parse_public_keys(kd_common::ServiceEnvironment::Instance().release_keys(),
                                  &expected.keys, &detail) ||
      expected.keys.empty()) {
    LogRefusal(url, "the release keys setting is unusable", detail);
    return false;
  }
  std::string envelope;
  // Blocks until the background download has ended, its retry included. The keys are parsed before
  // this, so unusable keys are reported without waiting for it.
  const int code = signature->Wait(&envelope);
  if (code != 0) {
    LogRefusal(url, release::verdict_text(release::Verdict::kNoSignatureFile),
               "result " + std::to_string(code));
    return false;
  }
  // A list the installation names itself comes with no version answer to hold it to.
  expected.version = ListBounds(url).origin == kd_common::UrlOrigin::kConfiguration
                         ? -1
                         : offered_version_;
  expected.now = static_cast<int64_t>(std::time(nullptr));
  // The floor comes from the installation's own config file, so it holds across restarts.
  expected.min_serial = AcceptedSerial();
  release::Payload payload;
  const release::Verdict verdict =
      release::check_release(list, envelope, expected, &payload, &detail);
  if (verdict != release::Verdict::kAccepted) {
    LogRefusal(url, release::verdict_text(verdict), detail);
    return false;
  }
  signed_serial_ = payload.serial;
  KD_LOG(kd_common::LOG_LEVEL_INFO, "update list signed: version %lld, serial %lld, expires %s",
         static_cast<long long>(payload.version), static_cast<long long>(payload.serial),
         release::format_rfc3339(payload.expires).c_str());
  return true;
}

// Runs after AcceptRelease and once update_items_ is filled. A single entry without a SHA-256
// refuses the whole list and empties the items, so no part of it gets installed. The serial is
// recorded only past that loop, so a list refused here does not raise the floor. With 7 stored, an
// accepted 9 writes 9, and taking 9 again writes nothing.
bool LauncherCoreWrapper::SignedEntriesComplete(const std::string& url) {
  if (signed_serial_ < 0) return true;
  for (const UpdateItem& item : update_items_) {
    if (IsHex64(item.sha256())) continue;
    LogRefusal(url, "an entry of the signed list carries no SHA-256",
               kd_common::wide_to_utf8(item.ListName()));
    update_items_.clear();
    return false;
  }
  // Later lists must be at least this new.
  if (signed_serial_ > AcceptedSerial())
    kd_common::profile_write_string(config_path_, L"Release", L"serial",
                                    std::to_wstring(signed_serial_));
  // Carries out the deletion that ForgetHotUpdates put off until a signed list was accepted.
  if (forget_hot_updates_) kd_common::profile_delete_section(config_path_, L"hot_update");
  forget_hot_updates_ = false;
  return true;
}
