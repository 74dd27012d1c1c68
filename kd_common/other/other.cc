#include "kd_common/other/other.h"

#include <cstdarg>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "kd_common/build_settings.h"
#include "kd_common/file_helper.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/local_time.h"
#include "kd_common/os/paths.h"
#include "kd_common/os/stdio_file.h"
#include "kd_common/os/thread_id.h"
#include "kd_common/other/log_cleanup.h"
#include "kd_common/other/log_format.h"
#include "kd_common/text.h"

namespace kd_common {
namespace {

// The longest day file path (in wide characters) that is opened; a longer one is never cut.
constexpr size_t kMaxDayFilePath = 254;
constexpr size_t kFirstFormatBuffer = 512;
constexpr size_t kMaxWideMessage = size_t{1} << 24;

std::atomic<FileLogger*> g_logger{nullptr};
std::mutex g_enable_lock;

// Makes dir (with its parents when asked) and tries a file in it: a read-only mount, or a
// folder whose rights refuse this user, fails here rather than at every line later.
bool WritableFolder(const std::wstring& dir, bool with_parents) {
  const std::string native = wide_to_ansi(dir);
  std::error_code ignored;
  if (with_parents) {
    std::filesystem::create_directories(os::filesystem_path(native), ignored);
  } else {
    std::filesystem::create_directory(os::filesystem_path(native), ignored);
  }
  os::AtomicFile probe(native + "/.log-probe");
  return probe.Open();  // the probe's temp file goes with it
}

// Where this start's day files go: log_dir, unless it cannot be written (an installation on a
// read-only mount); then the user's state folder (Linux), so the start still leaves a log. The
// standard error says so in one line, as the log is not where its reader looks for it. Windows
// (and a Linux user without a home) has no such folder and keeps log_dir whatever happens, as
// before. *moved: the state folder was taken.
std::wstring ChooseLogDir(const std::wstring& log_dir, const std::wstring& program,
                          bool* moved) {
  *moved = false;
  const std::string state_home = os::state_home_dir();
  if (state_home.empty()) {
    std::error_code ignored;
    std::filesystem::create_directory(os::filesystem_path(wide_to_ansi(log_dir)), ignored);
    return log_dir;
  }
  if (WritableFolder(log_dir, false)) return log_dir;
  const std::wstring state_dir = ansi_to_wide(state_home) + L"/vela";
  const std::string name = wide_to_ansi(program);
  if (WritableFolder(state_dir, true)) {
    std::fprintf(stderr, "%s: cannot write the log to %s; this start logs to %s\n", name.c_str(),
                 wide_to_ansi(log_dir).c_str(), wide_to_ansi(state_dir).c_str());
    *moved = true;
    return state_dir;
  }
  std::fprintf(stderr, "%s: cannot write the log to %s nor to %s; this start has no log\n",
               name.c_str(), wide_to_ansi(log_dir).c_str(), wide_to_ansi(state_dir).c_str());
  return log_dir;
}

LogStamp local_stamp() {
  const os::LocalTime now = os::local_time_now();
  LogStamp stamp;
  stamp.year = now.year;
  stamp.month = now.month;
  stamp.day = now.day;
  stamp.hour = now.hour;
  stamp.minute = now.minute;
  stamp.second = now.second;
  stamp.millisecond = now.millisecond;
  stamp.thread_id = os::current_thread_id();
  return stamp;
}

// The printf expansion of format; short messages need no measuring pass. "" on any failure.
__attribute__((format(gnu_printf, 1, 0))) std::string format_message(const char* format,
                                                                 va_list args) noexcept {
  if (format == nullptr) return std::string();
  try {
    char buffer[kFirstFormatBuffer];
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, length);
    std::string message(static_cast<size_t>(length), '\0');
    std::vsnprintf(&message[0], message.size() + 1, format, args);
    return message;
  } catch (...) {
    return std::string();
  }
}

// The wide printf expansion; vswprintf cannot measure, so the buffer grows until it fits.
std::wstring format_wide_message(const wchar_t* format, va_list args) noexcept {
  if (format == nullptr) return std::wstring();
  try {
    std::vector<wchar_t> buffer(kFirstFormatBuffer);
    for (;;) {
      va_list attempt;
      va_copy(attempt, args);
      const int length = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
      va_end(attempt);
      if (length >= 0) return std::wstring(buffer.data(), length);
      // -1 also means an invalid format; give up at a size no log line reaches.
      if (buffer.size() >= kMaxWideMessage) return std::wstring();
      buffer.resize(buffer.size() * 4);
    }
  } catch (...) {
    return std::wstring();
  }
}

std::string narrow_or_empty(const wchar_t* text) {
  return text == nullptr ? std::string() : wide_to_ansi(text);
}

std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

boost::gregorian::date stamp_date(const LogStamp& stamp) {
  return boost::gregorian::date(stamp.year, stamp.month, stamp.day);
}

}  // namespace

const char* log_level_text(int32_t level) {
  switch (level) {
    case LOG_LEVEL_ALL: return "ALL";
    case LOG_LEVEL_INFO: return " INFO";
    case LOG_LEVEL_DEBUG: return "DEBUG";
    case LOG_LEVEL_WARN: return " WARN";
    case LOG_LEVEL_ERROR: return "ERROR";
    case LOG_LEVEL_FATAL: return "FATAL";
    case LOG_LEVEL_OFF: return " OFF ";
    default: return "NO_LEVEL";
  }
}

FileLogger::FileLogger(std::wstring name, std::wstring path_prefix, std::string scramble_key,
                       LogClock clock)
    : name_(std::move(name)),
      name_ansi_(wide_to_ansi(name_)),
      path_prefix_(std::move(path_prefix)),
      scramble_key_(scramble_key.empty() ? build_settings::kLogScrambleKey
                                         : std::move(scramble_key)),
      clock_(clock ? std::move(clock) : LogClock(local_stamp)) {}

FileLogger::~FileLogger() {
  if (file_ != nullptr) std::fclose(file_);
}

void FileLogger::Write(int32_t level, const char* source, const char* function, int line,
                       const char* format, ...) {
  if (level < threshold_.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  const std::string message = format_message(format, args);
  va_end(args);
  try {
    WriteLine(level, source == nullptr ? std::string() : source,
              function == nullptr ? std::string() : function, line, message, clock_());
  } catch (...) {
    // A line that cannot be written is dropped; logging never stops the program.
  }
}

void FileLogger::WriteW(int32_t level, const wchar_t* source, const wchar_t* function, int line,
                        const wchar_t* format, ...) {
  if (level < threshold_.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  const std::wstring message = format_wide_message(format, args);
  va_end(args);
  try {
    // Wide lines reach the file in the locale charset, like the narrow ones.
    WriteLine(level, narrow_or_empty(source), narrow_or_empty(function), line,
              wide_to_ansi(message), clock_());
  } catch (...) {
    // As in Write.
  }
}

void FileLogger::WriteLine(int32_t level, const std::string& source, const std::string& function,
                           int line, const std::string& message, const LogStamp& stamp) {
  const std::string header = log_format::line_header(
      name_ansi_, log_level_text(level), stamp, log_format::source_file_name(source), function,
      line);
  std::lock_guard<std::mutex> hold(lock_);
  SwitchDay(stamp);
  if (file_ == nullptr) return;
  std::string text;
  if (threshold_.load(std::memory_order_relaxed) == LOG_LEVEL_ALL && !always_scramble_) {
    text.reserve(header.size() + message.size() + 2);
    text.append(header).append(1, ' ').append(message);
  } else {
    text = log_format::scramble(header, scramble_key_) + "-" +
           log_format::scramble(message, scramble_key_);
  }
  text.push_back('\n');
  // Composed whole and flushed at once: a crash loses at most the line being written.
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fflush(file_);
}

void FileLogger::SwitchDay(const LogStamp& stamp) {
  if (path_prefix_.empty() || stamp.day == day_) return;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  day_ = stamp.day;
  const std::wstring path =
      path_prefix_ +
      widen_ascii(format_text("%04d%02d%02d.txt", stamp.year, stamp.month, stamp.day));
  if (path.size() > kMaxDayFilePath) return;
  // "e": the descriptor is not inherited by the processes the launcher starts.
  file_ = os::open_stdio_file(wide_to_ansi(path), "a");
}

void FileLogger::SetLevel(int32_t level) {
  std::lock_guard<std::mutex> hold(lock_);
  threshold_.store(level, std::memory_order_relaxed);
  if (path_prefix_.empty()) return;
  try {
    log_cleanup::clean_log_dir(native_dir_part(path_prefix_), stamp_date(clock_()));
  } catch (...) {
    // A clock without a real date skips the cleanup.
  }
}

void FileLogger::SetLevelByName(const std::wstring& name) {
  static const struct {
    const wchar_t* name;
    int32_t level;
  } kNames[] = {
      {L"off", LOG_LEVEL_OFF},     {L"fatal", LOG_LEVEL_FATAL}, {L"error", LOG_LEVEL_ERROR},
      {L"warn", LOG_LEVEL_WARN},   {L"debug", LOG_LEVEL_DEBUG}, {L"info", LOG_LEVEL_INFO},
      {L"all", LOG_LEVEL_ALL},
  };
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      SetLevel(entry.level);
      return;
    }
  }
}

void FileLogger::EnableScramble() {
  std::lock_guard<std::mutex> hold(lock_);
  always_scramble_ = true;
}

FileLogger* file_logger() { return g_logger.load(std::memory_order_acquire); }

namespace other_helper {

FileLogger* enable_file_log(bool plain_allowed, const std::wstring& module, bool force_scramble,
                            const std::string& scramble_key) {
  std::lock_guard<std::mutex> hold(g_enable_lock);
  // One logger per process: statements on other threads may hold it, so it is never replaced.
  if (FileLogger* existing = file_logger()) return existing;
  // A path from the system: only "/" separates its parts.
  std::wstring path = module.empty() ? get_install_dir_slash() + get_own_file_name() : module;
  if (native_dir_part(path).empty()) path = L"./" + path;  // a bare name: the current directory
  const std::wstring file_name = native_file_name_part(path);
  const std::wstring name = file_name.substr(0, file_name.find(L'.'));
  std::wstring dir = native_dir_part(path);
  while (!dir.empty() && dir.back() == L'/') dir.pop_back();
  const std::wstring log_dir = dir + L"/pv_log";
  // Without a name (the executable's path unknown) there is no day file: nothing is written.
  // pv_log is made one level only; when neither it nor the state folder can be written, the day
  // file does not open and nothing is written.
  std::wstring prefix;
  bool moved = false;
  if (!name.empty()) prefix = ChooseLogDir(log_dir, name, &moved) + L"/" + name + L"_log";

  auto* logger = new FileLogger(name, prefix, scramble_key);
  g_logger.store(logger, std::memory_order_release);
  logger->SetLevelByName(L"all");
  if (force_scramble || !plain_allowed) logger->EnableScramble();
  // The first line of every run names this function as the launcher always has.
  logger->Write(LOG_LEVEL_INFO, "other.cpp", "kd_common::other_helper::enable_file_log", 809,
                u8"开始");
  if (moved)
    KD_LOG(LOG_LEVEL_WARN, "log folder %s cannot be written: this start logs here",
           wide_to_ansi(log_dir).c_str());
  return logger;
}

}  // namespace other_helper
}  // namespace kd_common
