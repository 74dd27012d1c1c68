// Child processes of the fault runner: started with their output in a file, reaped wherever in
// the tree they end (the runner is a subreaper, so the updater copy and the clients the launcher
// starts in sessions of their own come back to it), and found again by their executable's path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vela_faults {

// Makes orphaned descendants children of this process, so their exit status can be read and
// none lingers as a zombie. Call once, before the first child starts.
void BecomeSubreaper();

// Starts argv[0] (a path) with argv, in folder `cwd` when not empty, standard output and error
// appended to `out_file` (or /dev/null when empty), in a process group of its own. The pid, or
// -1 when it could not be started.
int Spawn(const std::vector<std::string>& argv, const std::string& cwd,
          const std::string& out_file);

// Collects every child that has ended; their statuses are kept for ExitStatus.
void ReapChildren();
// The exit code of an ended child (128 + signal when a signal ended it), -1 while it runs or when
// it is unknown.
int ExitStatus(int pid);
// Waits up to timeout_ms for the child to end: its exit status, or -2 on time-out.
int WaitExit(int pid, int timeout_ms);
// Runs argv to its end (at most timeout_ms; then it is killed): the exit status, -1 when it could
// not be started, -2 on time-out. Its output goes to `output` when given.
int RunCommand(const std::vector<std::string>& argv, int timeout_ms, std::string* output);

// Running processes (zombies left out) whose executable lies below `folder` and whose file name is
// one of `names` (all names when empty).
std::vector<uint32_t> ProcessesBelow(const std::string& folder,
                                     const std::vector<std::string>& names);
// Running processes with one of `names` as their executable's file name whose executable does not
// lie below `folder`: launchers and clients of other people's runs on this machine.
std::vector<uint32_t> ProcessesElsewhere(const std::string& folder,
                                         const std::vector<std::string>& names);
// SIGKILL to each; the number that could be signalled.
int KillAll(const std::vector<uint32_t>& pids);
void SleepMs(int ms);

// Bytes free for an unprivileged writer on the file system holding path; -1 when unknown.
int64_t FreeBytes(const std::string& path);

}  // namespace vela_faults
