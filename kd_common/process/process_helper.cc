// The process helper over the OS layer's process list, spawning and signals.
#include "kd_common/process/process_helper.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <functional>

#include "kd_common/command_line.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/machine_id.h"
#include "kd_common/os/process.h"
#include "kd_common/os/spawn.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace kd_common {
namespace process_helper {

namespace {

// Counts bytes of the finished fingerprint. The digest behind get_machine_id covers the text after
// this cut, so another limit could give a machine with long answers another id.
constexpr size_t kFingerprintLimit = 40950;
constexpr size_t kCommandLineLimit = 4096;
constexpr size_t kWorkingDirLimit = 1024;

// Folds case by the current C locale, one wchar_t at a time, so which letters beyond ASCII match
// depends on that locale.
bool same_char(wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); }

bool same_name(const std::wstring& a, const std::wstring& b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_char);
}

bool has_prefix(const std::wstring& text, const std::wstring& prefix) {
  // An empty prefix matches every text, which is why terminate_process by name returns before
  // listing when its name is empty.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), same_char);
}

// A native path: only "/" separates its parts; "\" is an ordinary character of a name.
std::wstring image_name(const std::string& exe_path) {
  // The shared comparison helpers work on wide text, so the path is widened before its last part
  // is taken.
  return native_file_name_part(ansi_to_wide(exe_path));
}

// Lists only the processes whose image name passes `match`.
bool list_named(std::vector<os::ProcessEntry>* out,
                const std::function<bool(const std::wstring& image)>& match) {
  return os::list_processes(out, [&](const std::string& exe) { return match(image_name(exe)); });
}

// Appends one answer of the fingerprint and its separator, cut to the room left.
void append_answer(std::string* fingerprint, const std::string& answer) {
  // The extra 1 keeps a place for the separator. With "|" already there, room is 40950 - 2 =
  // 40948, so a longer answer is cut and the text ends at exactly 40950 with its separator. Once
  // the text is full, room is 0 and a further answer adds its separator alone.
  const size_t room = kFingerprintLimit - std::min(kFingerprintLimit, fingerprint->size() + 1);
  fingerprint->append(answer, 0, std::min(answer.size(), room));
  fingerprint->push_back('|');
}

}  // namespace

bool process_is_exist(const std::wstring& name) {
  std::vector<os::ProcessEntry> processes;
  // A list that cannot be read is logged and gives false, the same answer as "not running";
  // callers cannot tell the two apart.
  if (!list_named(&processes, [&](const std::wstring& image) { return same_name(image, name); })) {
    KD_LOG(LOG_LEVEL_INFO, "process_is_exist error");
    return false;
  }
  return !processes.empty();
}

bool find_process_ids(const std::wstring& name, std::vector<uint32_t>& ids, uint32_t parent) {
  std::vector<os::ProcessEntry> processes;
  list_named(&processes, [&](const std::wstring& image) { return same_name(image, name); });
  // Tracks this call alone: `ids` is not cleared, so it may already hold entries of the caller.
  bool appended = false;
  for (const os::ProcessEntry& process : processes) {
    if (parent != 0 && process.parent_pid != parent) continue;
    ids.push_back(process.pid);
    appended = true;
  }
  return appended;
}

bool find_root_process(const std::wstring& name, uint32_t& id) {
  std::vector<uint32_t> ids;
  find_process_ids(name, ids, 0);
  for (const uint32_t candidate : ids) {
    const int64_t parent = get_parent_process_id(candidate);
    // A parent that cannot be read comes back as -1, which equals no 32-bit id in the 64-bit
    // comparison, so such a candidate counts as a root. With ids 10, 11, 12 and parents 1, 10, 10,
    // the search stops at 10.
    if (std::find(ids.begin(), ids.end(), parent) == ids.end()) {
      id = candidate;
      break;
    }
  }
  return true;
}

int64_t get_parent_process_id(uint32_t id) { return os::process_parent_id(id); }

std::wstring get_process_command_line(uint32_t id) {
  std::vector<std::string> arguments;
  // An unreadable process gives "", and so may one without arguments; the text alone does not
  // separate the cases.
  if (!os::process_arguments(id, &arguments)) return std::wstring();
  std::vector<std::wstring> wide;
  for (const std::string& argument : arguments) wide.push_back(ansi_to_wide(argument));
  return join_command_line(wide);
}

std::wstring get_process_image_path(uint32_t id) {
  return ansi_to_wide(os::process_exe_path(id));
}

bool create_process(const std::wstring& application, const std::wstring* command_line,
                    const std::wstring* working_dir, ProcessInformation* info) {
  int error = 0;
  // The three inputs travel differently: the path and folder are converted to narrow text here,
  // while the command line goes down wide. A null command line or folder becomes an empty string.
  const int pid = os::spawn_process(wide_to_ansi(application),
                                    command_line ? *command_line : std::wstring(),
                                    working_dir ? wide_to_ansi(*working_dir) : std::string(),
                                    &error);
  if (pid <= 0) {
    // spawn_process reports through its own variable; errno is set last so that the caller finds
    // that code there.
    errno = error;
    return false;
  }
  // Filled in before the check below, so after a start that ended at once the caller gets false
  // and yet finds a process id here.
  if (info != nullptr) info->process_id = static_cast<uint32_t>(pid);
  // A program that could not run ended at once; that counts as a failed start.
  if (!os::process_is_running(static_cast<uint32_t>(pid))) {
    // A child that has already ended still has to be collected, so the failure path reaps too.
    // errno is set after this call, which could otherwise change it.
    os::reap_when_done(pid);
    errno = ESRCH;
    return false;
  }
  os::reap_when_done(pid);  // the caller keeps no handle; the child must not linger as a zombie
  return true;
}

bool terminate_process(uint32_t id) {
  if (id == 0) return true;
  // Tested beforehand because the outcome of kill_process is not looked at; from here on the
  // answer is true.
  if (!os::process_can_signal(id)) return false;
  // Read before the kill, since the path of an ended process can no longer be looked up.
  const std::string image = wide_to_utf8(get_process_image_path(id));
  KD_LOG(LOG_LEVEL_DEBUG, "terminate_process_by_id = %s", image.c_str());
  os::kill_process(id);
  return true;
}

bool terminate_process(const std::wstring& name) {
  if (name.empty()) return true;
  std::vector<os::ProcessEntry> processes;
  // Matches by prefix, not by whole name as process_is_exist does: "vela" also selects
  // "velagc.exe" and "VelaTool".
  if (!list_named(&processes, [&](const std::wstring& image) { return has_prefix(image, name); }))
    return false;
  const uint32_t self = os::current_process_id();
  const std::string name_text = wide_to_utf8(name);
  for (const os::ProcessEntry& process : processes) {
    if (process.pid == self) continue;
    // A process that may not be signalled is passed over silently; the result stays true even if
    // none could be ended.
    if (!os::process_can_signal(process.pid)) continue;
    KD_LOG(LOG_LEVEL_DEBUG, "terminate_process = %s", name_text.c_str());
    os::kill_process(process.pid);
  }
  return true;
}

bool enable_debug_privilege(bool on) {
  (void)on;
  return true;
}

size_t run_and_capture(char* buffer, size_t size, const wchar_t* working_dir,
                       const wchar_t* program, const wchar_t* arguments, bool show,
                       uint32_t timeout_ms) {
  (void)show;
  if (buffer == nullptr || size == 0 || program == nullptr || *program == L'\0') return 0;
  std::wstring folder;
  if (working_dir != nullptr) {
    folder = working_dir;
  } else {
    // A program's path names a file of the system: only "/" separates its parts.
    folder = native_dir_part(std::wstring(program));
    // For "/opt/a/tool" the folder becomes "/opt/a". The size test keeps "/" whole for "/tool",
    // and a bare program name leaves the folder empty.
    if (folder.size() > 1) folder.pop_back();  // the separator
    if (folder.size() > kWorkingDirLimit) folder.resize(kWorkingDirLimit);
  }
  std::wstring command_line = std::wstring(program) + L" " + (arguments ? arguments : L"");
  // The cut falls on the joined text before it is split, so an overlong line loses its tail and
  // its last argument may arrive shortened.
  if (command_line.size() > kCommandLineLimit) command_line.resize(kCommandLineLimit);
  std::vector<std::string> argv;
  for (const std::wstring& argument : split_command_line(command_line))
    argv.push_back(wide_to_ansi(argument));
  return os::run_and_capture(argv, wide_to_ansi(folder), timeout_ms, buffer, size);
}

std::string machine_fingerprint() {
  // The order of the answers, the separators and this leading "|" are all part of what is
  // digested: changing any of them changes the id of every machine.
  std::string fingerprint = "|";
  append_answer(&fingerprint, os::cpu_description());
  append_answer(&fingerprint, os::board_description());
  append_answer(&fingerprint, os::memory_description());
  append_answer(&fingerprint, os::disk_description());
  const std::string mac = os::first_adapter_mac();
  // Without an adapter address the text ends after the disk answer, with no empty field in its
  // place; the other four answers keep their separator even when empty.
  if (!mac.empty()) append_answer(&fingerprint, mac);
  return fingerprint;
}

std::string get_machine_id() { return md5_text_hex(machine_fingerprint().c_str()); }

}  // namespace process_helper
}  // namespace kd_common
