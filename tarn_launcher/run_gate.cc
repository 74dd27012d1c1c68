// CoreWrapper: the run gate against a second launcher or updater copy, and the sweep of a main
// client that the launcher did not start.
#include "kd_common/os/instance_lock.h"
#include "kd_common/other/other.h"
#include "kd_common/process/process_helper.h"
#include "tarn_launcher/tarn_launcher.h"

namespace {

// Held by the launcher in normal start mode for as long as it runs.
constexpr const char kInstanceMutex[] = "{6EB5A626-9339-4577-8B61-78735E23A9F4}";
constexpr const wchar_t kClientExe[] = L"velagc.exe";
// A client the launcher started carries the client data argument.
constexpr const wchar_t kClientDataMark[] = L"data=";

}  // namespace

bool CoreWrapper::CanRun() {
  // The updater copy must not test the mutex: the launcher that handed over may still hold it.
  if (start_mode == MODE_NORMAL && IsAnotherInstanceRunning()) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "quit 1");
    return false;
  }
  if (IsUpdaterDuplicated()) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "quit 2");
    return false;
  }
  return true;
}

bool CoreWrapper::IsAnotherInstanceRunning() {
  // A lock that cannot be made at all counts as no other instance.
  return kd_common::os::acquire_named_lock(kInstanceMutex) ==
         kd_common::os::NamedLockResult::kAlreadyExists;
}

bool CoreWrapper::CloseStrayClient() {
  uint32_t root = 0;
  kd_common::process_helper::find_root_process(kClientExe, root);
  if (root == 0) return true;
  // Only the root process is examined; its children go with it or stay, as the client decides.
  const std::wstring command_line = kd_common::process_helper::get_process_command_line(root);
  if (command_line.find(kClientDataMark) == std::wstring::npos)
    kd_common::process_helper::terminate_process(root);
  return true;
}
