// Processes through the Toolhelp snapshot, OpenProcess and its queries, ntdll's process
// information (looked up at run time) with ReadProcessMemory, and CreateProcessW with a pipe.
#include "kd_common/os/process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "kd_common/command_line.h"
#include "kd_common/os/win32_support.h"

namespace kd_common {
namespace os {
namespace {

using win32::acp_to_utf16;
using win32::ScopedHandle;
using win32::utf16_to_acp;

constexpr DWORD kMaxImagePath = 32768;
constexpr ULONG kProcessBasicInformation = 0;
constexpr ULONG kProcessWow64Information = 26;
// Where a process of this program's width keeps its command line (a 32-bit one under WOW64 is
// read through its 32-bit block): the parameters' address at this offset of the process
// environment block, the counted string at this offset of the parameters.
constexpr ULONG_PTR kParametersOffset = 4 * sizeof(void*);
constexpr ULONG_PTR kCommandLineOffset = sizeof(void*) == 8 ? 0x70 : 0x40;

// The basic-information answer of NtQueryInformationProcess.
struct BasicInformation {
  LONG exit_status;
  ULONG_PTR peb_address;
  ULONG_PTR affinity_mask;
  LONG base_priority;
  ULONG_PTR process_id;
  ULONG_PTR parent_process_id;
};

// A counted UTF-16 string of another process (its UNICODE_STRING).
struct CountedString {
  USHORT length;  // bytes
  USHORT maximum_length;
  ULONG_PTR buffer;
};

using QueryInformationProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

QueryInformationProcess QueryFunction() {
  static const QueryInformationProcess function = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) ntdll = LoadLibraryW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<QueryInformationProcess>(reinterpret_cast<void*>(
                                  GetProcAddress(ntdll, "NtQueryInformationProcess")));
  }();
  return function;
}

HANDLE Open(uint32_t pid, DWORD access) {
  if (pid == 0) return nullptr;
  return OpenProcess(access, FALSE, pid);
}

// True while the process has not ended; a process we may not even look at is taken as running.
bool IsRunning(uint32_t pid) {
  ScopedHandle process(Open(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
  if (!process.valid()) return pid != 0 && GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool HasEnded(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

std::wstring ImagePath(HANDLE process) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
      return std::wstring(buffer.data(), size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxImagePath)
      return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ImagePathOf(uint32_t pid) {
  ScopedHandle process(Open(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
  if (!process.valid() || HasEnded(process.get())) return std::wstring();
  return ImagePath(process.get());
}

// The snapshot's entries, in its order; false when no snapshot can be taken.
bool Snapshot(std::vector<PROCESSENTRY32W>* entries) {
  ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    entries->push_back(entry);
  }
  return true;
}

bool ReadRemote(HANDLE process, ULONG_PTR address, void* out, SIZE_T size) {
  SIZE_T got = 0;
  return address != 0 &&
         ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), out, size, &got) &&
         got == size;
}

// The address of the process's environment block of this program's width; 0 when there is
// none to read (a 64-bit process seen from a 32-bit one under WOW64).
ULONG_PTR EnvironmentBlock(HANDLE process) {
  const QueryInformationProcess query = QueryFunction();
  if (query == nullptr) return 0;
  BOOL self_wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &self_wow64) && self_wow64) {
    // Under WOW64 the 32-bit block of another 32-bit process has a query of its own.
    ULONG_PTR block = 0;
    if (query(process, kProcessWow64Information, &block, sizeof(block), nullptr) < 0) return 0;
    return block;
  }
  BasicInformation basic = {};
  ULONG length = 0;
  if (query(process, kProcessBasicInformation, &basic, sizeof(basic), &length) < 0 ||
      length == 0)
    return 0;
  return basic.peb_address;
}

// The process's command line from its parameters block; false when it cannot be read.
bool RemoteCommandLine(uint32_t pid, std::wstring* out) {
  ScopedHandle process(Open(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE));
  if (!process.valid() || HasEnded(process.get())) return false;
  const ULONG_PTR block = EnvironmentBlock(process.get());
  ULONG_PTR parameters = 0;
  if (block == 0 ||
      !ReadRemote(process.get(), block + kParametersOffset, &parameters, sizeof(parameters)))
    return false;
  CountedString line = {};
  if (!ReadRemote(process.get(), parameters + kCommandLineOffset, &line, sizeof(line)))
    return false;
  if (line.length == 0) {
    out->clear();
    return true;
  }
  if (line.buffer == 0) return false;
  // A parameters block not yet normalised holds offsets from its own start.
  ULONG_PTR address = line.buffer;
  if (address < parameters) address += parameters;
  std::wstring text(line.length / sizeof(wchar_t), L'\0');
  if (!ReadRemote(process.get(), address, &text[0], text.size() * sizeof(wchar_t))) return false;
  *out = text;
  return true;
}

struct WindowSearch {
  DWORD pid;
  HWND own_console;  // shared with a child started in it: never to be closed from here
  bool found;
};

// Asks each visible top-level window of the process to close. A console window answers for
// every process attached to it, so this process's own is left alone.
BOOL CALLBACK CloseWindowOf(HWND window, LPARAM data) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->pid && window != search->own_console && IsWindowVisible(window) &&
      PostMessageW(window, WM_CLOSE, 0, 0))
    search->found = true;
  return TRUE;
}

bool Terminate(uint32_t pid) {
  ScopedHandle process(Open(pid, PROCESS_TERMINATE | SYNCHRONIZE));
  // The exit code of a process ended from outside, as the launcher has always used it.
  return process.valid() && !HasEnded(process.get()) && TerminateProcess(process.get(), 0);
}

}  // namespace

bool list_processes(std::vector<ProcessEntry>* out) { return list_processes(out, nullptr); }

bool list_processes(std::vector<ProcessEntry>* out,
                    const std::function<bool(const std::string& exe_path)>& keep) {
  std::vector<PROCESSENTRY32W> entries;
  if (!Snapshot(&entries)) return false;
  std::sort(entries.begin(), entries.end(),
            [](const PROCESSENTRY32W& a, const PROCESSENTRY32W& b) {
              return a.th32ProcessID < b.th32ProcessID;
            });
  for (const PROCESSENTRY32W& entry : entries) {
    if (entry.th32ProcessID == 0) continue;  // the idle process is no program
    ProcessEntry process;
    process.pid = entry.th32ProcessID;
    process.parent_pid = entry.th32ParentProcessID;
    // The full path where we may read it; else the snapshot's image name, without a folder.
    // A process that ended since the snapshot is no running program.
    ScopedHandle handle(Open(process.pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
    if (handle.valid() && HasEnded(handle.get())) continue;
    std::wstring image = handle.valid() ? ImagePath(handle.get()) : std::wstring();
    if (image.empty()) image = entry.szExeFile;
    process.exe_path = utf16_to_acp(image);
    if (keep && !keep(process.exe_path)) continue;
    out->push_back(std::move(process));
  }
  return true;
}

int64_t process_parent_id(uint32_t pid) {
  if (pid == 0) return -1;
  ScopedHandle process(Open(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION));
  const QueryInformationProcess query = QueryFunction();
  if (process.valid() && query != nullptr) {
    if (HasEnded(process.get())) return -1;
    BasicInformation basic = {};
    ULONG length = 0;
    if (query(process.get(), kProcessBasicInformation, &basic, sizeof(basic), &length) >= 0 &&
        length != 0)
      return static_cast<int64_t>(basic.parent_process_id);
  }
  // A process we may not open is still in the snapshot, with its parent.
  std::vector<PROCESSENTRY32W> entries;
  if (!Snapshot(&entries)) return -1;
  for (const PROCESSENTRY32W& entry : entries)
    if (entry.th32ProcessID == pid) return entry.th32ParentProcessID;
  return -1;
}

std::string process_exe_path(uint32_t pid) { return utf16_to_acp(ImagePathOf(pid)); }

bool process_arguments(uint32_t pid, std::vector<std::string>* out) {
  std::wstring line;
  if (pid == 0) return false;
  if (pid == GetCurrentProcessId()) {
    line = GetCommandLineW();
  } else if (!RemoteCommandLine(pid, &line)) {
    return false;
  }
  out->clear();
  for (const std::wstring& argument : split_command_line(line))
    out->push_back(utf16_to_acp(argument));
  return true;
}

bool process_is_running(uint32_t pid) { return IsRunning(pid); }

int64_t process_session_id(uint32_t pid) {
  DWORD session = 0;
  if (pid == 0 || !ProcessIdToSessionId(pid, &session)) return -1;
  return session;
}

// No call tells the console process group a process belongs to.
int64_t process_group_id(uint32_t) { return -1; }

bool process_can_signal(uint32_t pid) {
  ScopedHandle process(Open(pid, PROCESS_TERMINATE | SYNCHRONIZE));
  return process.valid() && !HasEnded(process.get());
}

bool kill_process(uint32_t pid) { return Terminate(pid); }

bool request_process_end(uint32_t pid) {
  if (pid == 0 || !IsRunning(pid)) return false;
  // A program with windows is asked to close them; one without any cannot be asked and is
  // ended as kill_process does (a console program's control events reach only a group that
  // shares our console, so they are no way to ask it either).
  WindowSearch search = {pid, GetConsoleWindow(), false};
  EnumWindows(CloseWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.found || Terminate(pid);
}

uint32_t current_process_id() { return GetCurrentProcessId(); }

void end_process_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));  // not reached: the call above does not return
}

size_t run_and_capture(const std::vector<std::string>& argv, const std::string& working_dir,
                       uint32_t timeout_ms, char* buffer, size_t size) {
  if (argv.empty() || argv[0].empty() || buffer == nullptr || size == 0) return 0;
  std::vector<std::wstring> args;
  for (const std::string& arg : argv) args.push_back(acp_to_utf16(arg));
  const std::wstring command_line = join_command_line(args);
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  const std::wstring folder = acp_to_utf16(working_dir);

  // Output and errors into one pipe of the system's default size; input from NUL, so a tool
  // that reads its input ends instead of waiting.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return 0;
  ScopedHandle reader(read_end);
  ScopedHandle writer(write_end);
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  ScopedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input.valid()) return 0;

  win32::InheritedHandles inherited({writer.get(), input.get()});
  STARTUPINFOEXW startup = {};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = writer.get();
  startup.StartupInfo.hStdError = writer.get();
  startup.lpAttributeList = inherited.list();
  DWORD flags = CREATE_NO_WINDOW;
  if (startup.lpAttributeList != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  else startup.StartupInfo.cb = sizeof(STARTUPINFOW);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started))
    return 0;
  ScopedHandle process(started.hProcess);
  CloseHandle(started.hThread);
  writer.Close();  // the child's copy is the only writer left
  input.Close();

  size_t got = 0;
  if (WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0) {
    DWORD waiting = 0;
    if (PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size, waiting));
      DWORD read = 0;
      if (ReadFile(reader.get(), buffer, want, &read, nullptr)) got = read;
    }
  }
  // A program still running is left so; it ends on a broken pipe if it writes again.
  return got;
}

}  // namespace os
}  // namespace kd_common
