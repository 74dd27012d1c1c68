// Running processes as the system lists them: ids, parents, executables, arguments; ending a
// process; running a program and capturing what it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kd_common {
namespace os {

struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t parent_pid = 0;
  std::string exe_path;  // native path of the executable; "" when the system does not tell us
};

// Every running program in ascending id order: zombies (ended, not yet reaped) and kernel
// threads are left out. Executables are read from the exe link, whose " (deleted)" mark is
// removed, never from the short command name; another user's process is listed with an empty
// executable (on Windows with the snapshot's image name, without its folder). False when the
// process list cannot be read at all.
bool list_processes(std::vector<ProcessEntry>* out);
// The same for the processes whose executable path `keep` accepts; the test comes before
// anything else of a process is read, so a narrow filter makes the listing much cheaper.
bool list_processes(std::vector<ProcessEntry>* out,
                    const std::function<bool(const std::string& exe_path)>& keep);

// The parent's id, or -1 when the process is unknown or already a zombie.
int64_t process_parent_id(uint32_t pid);
// Full native path of the process's executable, "" when unknown.
std::string process_exe_path(uint32_t pid);
// The process's arguments as it got them; false when they cannot be read. A process that has
// only just been started may need a few milliseconds before its arguments can be seen.
bool process_arguments(uint32_t pid, std::vector<std::string>* out);
// True while the process exists and is not a zombie.
bool process_is_running(uint32_t pid);
// The session and the process group the process belongs to; -1 when it is unknown. On Windows
// the session is the logon session (ProcessIdToSessionId) and the group always unknown.
int64_t process_session_id(uint32_t pid);
int64_t process_group_id(uint32_t pid);
// True when the caller may signal the process (it exists and belongs to us or we are root).
bool process_can_signal(uint32_t pid);
// SIGKILL: the process cannot refuse. False when it cannot be signalled. On Windows
// TerminateProcess with exit code 0.
bool kill_process(uint32_t pid);
// SIGTERM: asks the process to end. On Windows its visible windows are asked to close; a process
// without any is ended as by kill_process.
bool request_process_end(uint32_t pid);
uint32_t current_process_id();
// Ends this process at once with code: no destructor or exit handler runs, other threads
// included. Whatever must survive (log lines) has to be written before.
[[noreturn]] void end_process_now(int code);

// Starts argv[0] (looked up in PATH when it has no "/"; on Windows as CreateProcessW looks up
// the first word of a command line joined from argv) with argv, standard output and error
// going to one pipe, in working_dir when it is not empty. Waits at most timeout_ms for it to
// end; only a program that ended in time has its output read, in one read of at most `size`
// bytes of what the pipe holds. A program still running at the time-out is left running.
// Returns the number of bytes read into buffer.
size_t run_and_capture(const std::vector<std::string>& argv, const std::string& working_dir,
                       uint32_t timeout_ms, char* buffer, size_t size);

}  // namespace os
}  // namespace kd_common
