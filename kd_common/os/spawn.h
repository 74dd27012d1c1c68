// Starting other programs (also detached, for a removal that outlives us) and reaping them.
#pragma once

#include <string>
#include <vector>

namespace kd_common {
namespace os {

// Starts the program at `application` (a native path, used as it is: no search of PATH) with
// argv = the Windows-style command line split by split_command_line, so the child sees the
// command line's first element as argv[0]; an empty command line gives argv = {application}.
// The child gets the caller's environment and standard streams but no other descriptor, default
// signal dispositions and an empty signal mask, and leads a new session and process group of
// its own, as a separately started program would. working_dir: "" keeps the caller's folder.
// Returns the child's process id, or -1 with *error (when given) set to the system error code.
// On Windows the command line is the child's as it is (so the child sees its first element as
// argv[0]); "" gives the quoted application path. Instead of a session the child gets a console
// process group of its own, and of the caller's handles it inherits only standard streams that
// lead elsewhere than a console; error codes are GetLastError's.
int spawn_process(const std::string& application, const std::wstring& command_line,
                  const std::string& working_dir, int* error);
// The same with the argument vector given directly (narrow, passed as it is), in the caller's
// session and process group.
int spawn_process_argv(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& working_dir, int* error);

// Removes the file at path from a detached child process that gets the path as an argument
// (never inside a shell command) and returns at once, without waiting for the removal.
// False when the child could not be started. On Windows the child is a hidden cmd.exe that waits
// about two seconds (so the ending caller lets go of the file) and deletes the full path in
// quotes; a path holding a quote, "%", "*", "?" or a control character is refused (false).
bool remove_file_detached(const std::string& path);

// Collects the child when it ends, from a detached thread, so it never lingers as a zombie of
// a long-lived caller; the caller must not wait for it itself.
void reap_when_done(int pid);

// Waits for a child of this process to end and reaps it: its exit code, 128 + the signal
// number when a signal ended it, -1 when it is not a child of ours. On Windows "a child of
// ours" is one started here and not yet waited for or let go by reap_when_done.
int wait_process(int pid);

}  // namespace os
}  // namespace kd_common
