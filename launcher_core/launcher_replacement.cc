// The hand-over to the updater copy "__update__.exe" and the copy's removal.
#include <cerrno>
#include <cstdint>
#include <vector>

#include "kd_common/os/file_mode.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"
#include "launcher_core/launcher_core.h"
#include "launcher_core/paths.h"

bool LauncherCoreWrapper::RenameLaunch() {
  using launcher_core::Native;
  launcher_core::RemoveFile(updater_path_);
  int error = 0;
  kd_common::os::install_file_copy(Native(self_path_), Native(updater_path_), &error);
  const std::wstring arguments = BuildResumeArgument();
  // The resume argument is the copy's whole command line: the copy sees it as argv[0].
  const int pid = kd_common::os::spawn_process(Native(updater_path_), arguments, std::string(),
                                               &error);
  if (pid > 0) {
    kd_common::os::reap_when_done(pid);
    return true;
  }
  KD_LOG(kd_common::LOG_LEVEL_FATAL, "RenameLaunch FAILED[%d]", error);
  launcher_core::RemoveFile(updater_path_);
  // The host reports the system's last error after a false result: it must be the start's,
  // not one the log or the clean-up left behind.
  errno = error;
  return false;
}

void LauncherCoreWrapper::DeleteUpdaterCopy() {
  // Most starts follow no hand-over: nothing to remove, and no process to start for it.
  if (!launcher_core::PathExists(updater_path_)) return;
  kd_common::os::remove_file_detached(launcher_core::Native(updater_path_));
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
