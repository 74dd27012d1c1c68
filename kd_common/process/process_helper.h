// Watching, starting and stopping other processes, and the identifier of this machine.
// Stateless free functions; no function throws: failures give false, -1, 0 or "".
// Process names are executable file names ("velagc.exe") compared without regard to case;
// process ids are 32-bit, 0 meaning "none".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kd_common {
namespace process_helper {

// What create_process tells about the new process.
struct ProcessInformation {
  uint32_t process_id = 0;
};

// True when a process with that executable file name runs.
bool process_is_exist(const std::wstring& name);
// Appends, in process-list order, every process of that name whose parent is `parent` (0: any
// parent). True when something was appended.
bool find_process_ids(const std::wstring& name, std::vector<uint32_t>& ids, uint32_t parent = 0);
// The first process of that name whose parent is none of them (the program's main process when
// its children share its executable). Always true; `id` is left as it was when there is none.
bool find_root_process(const std::wstring& name, uint32_t& id);
// The parent's id, -1 when it cannot be read.
int64_t get_parent_process_id(uint32_t id);
// The process's command line, its arguments joined back with the Windows quoting rules; "" when
// it cannot be read.
std::wstring get_process_command_line(uint32_t id);
// Full path of the process's executable, "" when unknown.
std::wstring get_process_image_path(uint32_t id);
// Starts `application` with the Windows-style command line (null: the application path alone),
// so a command line that does not begin with the program name is what the child sees as its
// arguments from element 0 on; working_dir null keeps ours. True when the process was created
// and is still running right afterwards; on failure the system error code is left in errno.
bool create_process(const std::wstring& application, const std::wstring* command_line,
                    const std::wstring* working_dir, ProcessInformation* info);
// Ends the process (it cannot refuse). Id 0 is true at once; false only when the process
// cannot be signalled.
bool terminate_process(uint32_t id);
// Ends every process whose executable name begins with `name`, never this process itself.
// An empty name is true at once; false when the process list cannot be read.
bool terminate_process(const std::wstring& name);
// There is no debug privilege to adjust here; the answer is what callers expect of success.
bool enable_debug_privilege(bool on);
// Runs `program` with the argument text (one command line: program, blank, arguments), standard
// output and error into one pipe, and waits at most timeout_ms. Only a program that ended in
// time has its output read (at most `size` bytes in one read). working_dir null: the program's
// own folder when it has one. `show` has no meaning here. Returns the bytes read.
size_t run_and_capture(char* buffer, size_t size, const wchar_t* working_dir,
                       const wchar_t* program, const wchar_t* arguments, bool show,
                       uint32_t timeout_ms);
// 32 upper-case hex digits: MD5 of the hardware fingerprint "|cpu|board|memory|disk|mac|",
// the same on every start of one machine. Reads files only, no tool processes.
std::string get_machine_id();
// The fingerprint that get_machine_id digests.
std::string machine_fingerprint();

}  // namespace process_helper
}  // namespace kd_common
