// Process start through CreateProcessW, the hidden removal command and the handles of started
// processes, kept by id until they are waited for or let go.
#include "kd_common/os/spawn.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

#include "kd_common/command_line.h"
#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

using win32::acp_to_utf16;

// The removal waits about two seconds (three echo requests to this machine, a second apart) so
// that the program that asked for it, ending meanwhile, no longer holds the file.
constexpr wchar_t kRemovalDelay[] = L"ping -n 3 127.0.0.1 >NUL";
constexpr DWORD kMaxPath = 32768;

// The started processes' handles by id: a handle keeps the process's exit code readable and its
// id from being reused until wait_process or reap_when_done lets it go.
// Never destroyed: a thread may still wait for a child while the process exits.
std::mutex g_children_mutex;
std::map<int, HANDLE>& Children() {  // guarded by g_children_mutex
  static std::map<int, HANDLE>* children = new std::map<int, HANDLE>();
  return *children;
}

void Remember(int pid, HANDLE process) {
  std::lock_guard<std::mutex> lock(g_children_mutex);
  // An id in the table is still held, so the system cannot have given it out again.
  Children()[pid] = process;
}

HANDLE Forget(int pid) {
  std::lock_guard<std::mutex> lock(g_children_mutex);
  const auto found = Children().find(pid);
  if (found == Children().end()) return nullptr;
  HANDLE process = found->second;
  Children().erase(found);
  return process;
}

// A console program started by a process without a console would get a window of its own.
DWORD ConsoleFlags() { return GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0; }

// The caller's standard streams as inheritable copies, when one of them leads somewhere other
// than a console (a console's own streams reach a child that shares the console anyway).
class StandardStreams {
 public:
  StandardStreams() {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool redirected = false;
    for (int i = 0; i < 3; ++i) {
      const HANDLE own = GetStdHandle(ids[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      if (GetFileType(own) != FILE_TYPE_CHAR) redirected = true;
      HANDLE copy = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS))
        copies_[i].Reset(copy);
    }
    if (!redirected) {
      for (win32::ScopedHandle& copy : copies_) copy.Close();
    }
  }

  // The copies to inherit; empty when there is nothing to hand on.
  std::vector<HANDLE> handles() const {
    std::vector<HANDLE> list;
    for (const win32::ScopedHandle& copy : copies_)
      if (copy.valid()) list.push_back(copy.get());
    return list;
  }
  HANDLE input() const { return copies_[0].get(); }
  HANDLE output() const { return copies_[1].get(); }
  HANDLE error() const { return copies_[2].get(); }

 private:
  win32::ScopedHandle copies_[3];
};

// CreateProcessW with the command line as it is; of this process's handles the child inherits
// only copies of the standard streams. Returns the id (the handle is kept) or -1 with *error
// set.
int Start(const std::string& application, std::wstring command_line,
          const std::string& working_dir, DWORD flags, int* error) {
  if (error) *error = 0;
  const std::wstring program = acp_to_utf16(application);
  if (program.empty()) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return -1;
  }
  // The program's path in quotes, so that a child splitting its command line finds it whole
  // as element 0.
  if (command_line.empty()) command_line = L"\"" + program + L"\"";
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  const std::wstring folder = acp_to_utf16(working_dir);
  if (!working_dir.empty() && folder.empty()) {
    if (error) *error = ERROR_INVALID_NAME;
    return -1;
  }
  const StandardStreams streams;
  win32::InheritedHandles inherited(streams.handles());
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  const bool hand_on = inherited.list() != nullptr;
  if (hand_on) {
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams.input();
    startup.StartupInfo.hStdOutput = streams.output();
    startup.StartupInfo.hStdError = streams.error();
    startup.lpAttributeList = inherited.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, hand_on ? TRUE : FALSE,
                      flags, nullptr, folder.empty() ? nullptr : folder.c_str(),
                      &startup.StartupInfo, &started)) {
    if (error) *error = static_cast<int>(GetLastError());
    return -1;
  }
  CloseHandle(started.hThread);
  const int pid = static_cast<int>(started.dwProcessId);
  Remember(pid, started.hProcess);
  return pid;
}

// What cmd.exe would read as anything but a name inside double quotes: the quote itself, "%"
// (variables are expanded even there) and control characters; "*" and "?" would make del
// remove every file they match.
bool IsSafeInQuotes(const std::wstring& path) {
  for (const wchar_t c : path)
    if (c < 0x20 || c == L'"' || c == L'%' || c == L'*' || c == L'?') return false;
  return true;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= kMaxPath) return std::wstring();
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length + 1);
  }
}

}  // namespace

int spawn_process_argv(const std::string& application, const std::vector<std::string>& argv,
                       const std::string& working_dir, int* error) {
  std::vector<std::wstring> args;
  for (const std::string& arg : argv) args.push_back(acp_to_utf16(arg));
  if (args.empty()) args.push_back(acp_to_utf16(application));
  return Start(application, join_command_line(args), working_dir, ConsoleFlags(), error);
}

int spawn_process(const std::string& application, const std::wstring& command_line,
                  const std::string& working_dir, int* error) {
  // The client and the updater copy are programs in their own right: a group of their own
  // keeps the starter's console control events (Ctrl-C, Ctrl-Break) away from them.
  return Start(application, command_line, working_dir, CREATE_NEW_PROCESS_GROUP | ConsoleFlags(),
               error);
}

bool remove_file_detached(const std::string& path) {
  const std::wstring target = FullPath(acp_to_utf16(path));
  const std::wstring system = SystemFolder();
  if (target.empty() || system.empty() || !IsSafeInQuotes(target)) return false;
  const std::wstring shell = system + L"\\cmd.exe";
  // /D: no AutoRun commands of the registry; /V:OFF: "!" is a plain character.
  const std::wstring command = L"\"" + shell + L"\" /D /V:OFF /C " + kRemovalDelay +
                               L" & del /F /Q \"" + target + L"\" >NUL 2>&1";
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION started = {};
  // In the system folder, so the shell holds no folder of the installation open.
  if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, system.c_str(),
                      &startup, &started))
    return false;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

void reap_when_done(int pid) {
  // Nothing lingers here once a process ends; only the handle is given back.
  HANDLE process = Forget(pid);
  if (process != nullptr) CloseHandle(process);
}

int wait_process(int pid) {
  HANDLE process = Forget(pid);
  if (process == nullptr) return -1;
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<int>(code) : -1;
}

}  // namespace os
}  // namespace kd_common
