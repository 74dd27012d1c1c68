// The process-wide daily log file and the macro every statement goes through.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace kd_common {

enum : int32_t {
  LOG_LEVEL_ALL = INT32_MIN,
  LOG_LEVEL_INFO = 10000,
  LOG_LEVEL_DEBUG = 20000,
  LOG_LEVEL_WARN = 30000,
  LOG_LEVEL_ERROR = 40000,
  LOG_LEVEL_FATAL = 50000,
  LOG_LEVEL_OFF = INT32_MAX,
};

// The text a line carries for a level (" INFO", "DEBUG", ... or "NO_LEVEL").
const char* log_level_text(int32_t level);

// When and by which thread a line is written: the local time and the system's thread id.
struct LogStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  long millisecond = 0;
  long thread_id = 0;
};

// Where a logger takes its stamps; the default reads the local clock and the calling thread.
using LogClock = std::function<LogStamp()>;

// Text from outside (an answer's body) as a log line may carry it: cut after 64 KiB, with a note
// of how many bytes were left out.
std::string clip_for_log(const std::string& text);

class FileLogger {
 public:
  // name: first bracket of every line; path_prefix: day files are <prefix>YYYYMMDD.txt.
  // An empty scramble key means the build setting; an empty clock means the local time and the
  // calling thread (tests pass their own).
  FileLogger(std::wstring name, std::wstring path_prefix, std::string scramble_key,
             LogClock clock = LogClock());
  ~FileLogger();  // closes the day file; the process logger is never destroyed
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // One line when level >= the threshold; source is reduced to its bare file name. Lines are
  // clear only at threshold ALL without EnableScramble, else "<hex header>-<hex message>".
  void Write(int32_t level, const char* source, const char* function, int line,
             const char* format, ...) __attribute__((format(gnu_printf, 6, 7)));
  // The same from wide texts (wide strings as arguments take "%ls"); written in the locale
  // charset.
  void WriteW(int32_t level, const wchar_t* source, const wchar_t* function, int line,
              const wchar_t* format, ...);
  // Stores the threshold and deletes day files older than the day before yesterday (or dated
  // after today) from the prefix's folder.
  void SetLevel(int32_t level);
  // "off", "fatal", "error", "warn", "debug", "info", "all" exactly; any other name does nothing.
  void SetLevelByName(const std::wstring& name);
  // Scrambles every later line, whatever the threshold; there is no way back.
  void EnableScramble();
  int32_t level() const { return threshold_.load(std::memory_order_relaxed); }

 private:
  void WriteLine(int32_t level, const std::string& source, const std::string& function, int line,
                 const std::string& message, const LogStamp& stamp);
  void SwitchDay(const LogStamp& stamp);

  std::mutex lock_;  // day switch, composing and writing a line, level changes
  bool always_scramble_ = false;
  // Read without the lock by the level test of every statement.
  std::atomic<int32_t> threshold_{LOG_LEVEL_DEBUG};
  FILE* file_ = nullptr;
  int day_ = 0;
  std::wstring name_;
  std::string name_ansi_;  // name_ as written into narrow lines
  std::wstring path_prefix_;
  std::string scramble_key_;
  LogClock clock_;
};

// The process logger, or null before enable_file_log.
FileLogger* file_logger();

// "void ns::Class::Method(int) const" -> "ns::Class::Method".
std::string qualified_function_name(const char* pretty_function);

namespace other_helper {
// Creates the process logger under <module dir>/pv_log. module: a file path, empty = executable.
// scramble_key: empty means the build setting.
FileLogger* enable_file_log(bool plain_allowed, const std::wstring& module = std::wstring(),
                            bool force_scramble = false,
                            const std::string& scramble_key = std::string());
}  // namespace other_helper

}  // namespace kd_common

// Every log statement: the level, a literal format and its arguments; the source file, the
// qualified function name and the line are filled in here.
#define KD_LOG(level, format, ...) KD_LOG_AT(__FILE__, __LINE__, level, format, ##__VA_ARGS__)

// The same for a statement that readers of the log know by a fixed source file and line.
#define KD_LOG_AT(source, line, level, format, ...)                                        \
  do {                                                                                    \
    if (::kd_common::FileLogger* kd_log_ = ::kd_common::file_logger()) {                  \
      static const std::string kd_function_ =                                             \
          ::kd_common::qualified_function_name(__PRETTY_FUNCTION__);                      \
      kd_log_->Write((level), (source), kd_function_.c_str(), (line), format, ##__VA_ARGS__); \
    }                                                                                     \
  } while (0)
