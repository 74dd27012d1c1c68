// The hand-over to the updater copy "__update__.exe" and the copy's removal.
#include <cerrno>
#include <cstdint>
#include <vector>

#include "kd_common/os/file_io.h"
#include "kd_common/os/file_mode.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/other/other.h"
#include "kd_common/process/process_helper.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"

bool LauncherCoreWrapper::RenameLaunch() {
  using launcher_core::Native;
  using launcher_core::Utf8;
  launcher_core::RemoveFile(updater_path_);
  int error = 0;
  // A copy that could not be made whole (a full disk) must not be started: its reason is the
  // copy's, not the start's that would follow.
  if (!kd_common::os::install_file_copy(Native(self_path_), Native(updater_path_), &error)) {
    KD_LOG(kd_common::LOG_LEVEL_ERROR, "copying %s to %s failed: %s",
           Utf8(self_path_).c_str(), Utf8(updater_path_).c_str(),
           kd_common::system_error_text(error).c_str());
    return FailHandOver(error);
  }
  const std::wstring arguments = BuildResumeArgument();
  // The resume argument is the copy's whole command line: the copy sees it as argv[0]. The
  // process-start operation also counts a copy that ended at once as not started.
  kd_common::process_helper::ProcessInformation info;
  if (kd_common::process_helper::create_process(updater_path_, &arguments, nullptr, &info)) {
    KD_LOG(kd_common::LOG_LEVEL_INFO, "updater copy started: pid = %u", info.process_id);
    return true;
  }
  error = errno;
  KD_LOG(kd_common::LOG_LEVEL_ERROR, "starting %s failed: %s", Utf8(updater_path_).c_str(),
         kd_common::system_error_text(error).c_str());
  return FailHandOver(error);
}

bool LauncherCoreWrapper::FailHandOver(int error) {
  KD_LOG(kd_common::LOG_LEVEL_FATAL, "RenameLaunch FAILED[%d]", error);
  launcher_core::RemoveFile(updater_path_);
  // The host reports the system's last error after a false result: it must be the start's,
  // not one the log or the clean-up left behind.
  errno = error;
  return false;
}

void LauncherCoreWrapper::DeleteUpdaterCopy() {
  // Most starts follow no hand-over: nothing to remove, and no process to start for it. Only a
  // file is the copy: Windows' del given a folder of that name empties the folder.
  uint64_t size = 0;
  const std::string native = launcher_core::Native(updater_path_);
  if (!kd_common::os::regular_file_size(native, &size)) return;
  kd_common::os::remove_file_detached(native);
}

bool LauncherCoreWrapper::IsUpdaterDuplicated() const {
  const std::wstring name = launcher_core::FileNameOf(updater_path_);
  std::vector<kd_common::os::ProcessEntry> processes;
  if (!kd_common::os::list_processes(&processes)) return false;
  int found = 0;
  for (const kd_common::os::ProcessEntry& process : processes) {
    const std::wstring exe = kd_common::ansi_to_wide(process.exe_path);
    if (launcher_core::EqualsNoCase(launcher_core::FileNameOf(exe), name)) ++found;
  }
  return found >= 2;
}
