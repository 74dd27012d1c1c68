#include "reading.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "day_files.h"
#include "line_reader.h"
#include "record_printer.h"

namespace vela_logcat {
namespace {

constexpr int kExitAllRead = 0;
constexpr int kExitUndecodable = 1;
constexpr int kExitUnreadable = 2;
// How long a follower waits for new lines before it looks again: new records show within it,
// and an idle follower costs a few system calls per look.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// The lines a follower reads of one file per look: a file written faster than it is read does
// not keep the others (or a stop signal) waiting.
constexpr size_t kLinesPerLook = 10000;

std::atomic<bool> g_stop{false};

extern "C" void on_stop_signal(int) { g_stop.store(true); }

void report_unreadable(const std::string& path) {
  std::fprintf(stderr, "vela-logcat: cannot read %s\n", path.c_str());
}

// One file being read, then (when following a day file) the later day files of its series.
class Source {
 public:
  Source(const Options& options, Output* out, DayFile file, bool series)
      : options_(options),
        out_(out),
        file_(std::move(file)),
        series_(series),
        reader_(kMaxLineBytes) {}

  bool Open() {
    printer_.reset(new RecordPrinter(options_, out_));
    return reader_.Open(file_.path);
  }

  enum class Pumped { kEnd, kMore, kError };
  // Reads the lines there are now, at most max_lines of them (kMore: there may be more).
  Pumped Pump(size_t max_lines) {
    Line line;
    for (size_t i = 0; i < max_lines; ++i) {
      const LineReader::Result result = reader_.Next(&line);
      if (result == LineReader::Result::kError) return Pumped::kError;
      if (result == LineReader::Result::kEnd) return i == 0 ? Pumped::kEnd : Pumped::kMore;
      printer_->Take(line);
      out_->FlushIfFull();
    }
    return Pumped::kMore;
  }

  // Ends the file: its partial last line, its open record and its count. The exit code it asks.
  int Finish() {
    Line line;
    if (reader_.TakePartial(&line)) printer_->Take(line);
    printer_->End();
    out_->Flush();
    const FileCounts& counts = printer_->counts();
    std::string summary = file_.path + ": " + std::to_string(counts.lines) + " lines, " +
                          std::to_string(counts.records) + " records, " +
                          std::to_string(counts.undecodable) + " undecodable";
    if (counts.cut > 0) summary += ", " + std::to_string(counts.cut) + " cut";
    std::fprintf(stderr, "%s\n", summary.c_str());
    return counts.undecodable > 0 ? kExitUndecodable : kExitAllRead;
  }

  // Following: the file was cut or replaced, or a later day of the series has begun.
  bool Shrunk() const { return reader_.Shrunk(); }
  bool NextDay(DayFile* next) const { return series_ && next_day_file(file_, next); }
  void MoveTo(const DayFile& next) { file_ = next; }
  const DayFile& file() const { return file_; }

 private:
  const Options& options_;
  Output* out_;
  DayFile file_;
  bool series_;  // a day file: its series goes on in the next day's file
  LineReader reader_;
  std::unique_ptr<RecordPrinter> printer_;
};

int worse(int a, int b) { return a > b ? a : b; }

// Reads one file to its end.
int read_once(const Options& options, Output* out, const DayFile& file) {
  Source source(options, out, file, false);
  Source::Pumped pumped = source.Open() ? Source::Pumped::kMore : Source::Pumped::kError;
  while (pumped == Source::Pumped::kMore) pumped = source.Pump(SIZE_MAX);
  if (pumped == Source::Pumped::kError) {
    out->Flush();
    report_unreadable(file.path);
    return kExitUnreadable;
  }
  return source.Finish();
}

// The files a path stands for: a folder's day files, each series in date order, or the path.
std::vector<DayFile> files_of(const std::string& path, bool* series) {
  if (is_folder(path)) {
    *series = true;
    return list_day_files(path);
  }
  DayFile file;
  *series = parse_day_file(path, &file);
  if (!*series) file.path = path;
  return {file};
}

class Follower {
 public:
  Follower(const Options& options, Output* out) : options_(options), out_(out) {}

  // Opens the first file of every series the paths name. The exit code so far.
  int Start() {
    int code = kExitAllRead;
    for (const std::string& path : options_.paths) {
      bool series = false;
      const std::vector<DayFile> files = files_of(path, &series);
      if (is_folder(path)) folders_.push_back(path);
      for (const DayFile& file : files) {
        // A folder's series starts at its earliest day; later days follow from it.
        if (series && !seen_series_.insert(file.prefix).second) continue;
        code = worse(code, Add(file, series));
      }
    }
    return code;
  }

  // Until a stop signal: reads what is written, moves on to new days and new series.
  int Run(int code) {
    while (!g_stop.load()) {
      bool busy = false;
      for (size_t i = 0; i < sources_.size();) {
        if (Step(sources_[i].get(), &busy, &code)) {
          ++i;
        } else {
          sources_.erase(sources_.begin() + static_cast<long>(i));
        }
      }
      for (const std::string& folder : folders_) {
        for (const DayFile& file : list_day_files(folder)) {
          if (seen_series_.insert(file.prefix).second) {
            code = worse(code, Add(file, true));
            busy = true;
          }
        }
      }
      out_->Flush();
      if (!busy) std::this_thread::sleep_for(kPollInterval);
    }
    for (auto& source : sources_) code = worse(code, source->Finish());
    return code;
  }

 private:
  int Add(const DayFile& file, bool series) {
    std::unique_ptr<Source> source(new Source(options_, out_, file, series));
    if (!source->Open()) {
      report_unreadable(file.path);
      return kExitUnreadable;
    }
    sources_.push_back(std::move(source));
    return kExitAllRead;
  }

  // Reads one source's new lines and follows it to the next day. False when it cannot go on.
  bool Step(Source* source, bool* busy, int* code) {
    const Source::Pumped pumped = source->Pump(kLinesPerLook);
    if (pumped == Source::Pumped::kError) {
      out_->Flush();
      report_unreadable(source->file().path);
      *code = worse(*code, source->Finish());
      *code = worse(*code, kExitUnreadable);
      return false;
    }
    if (pumped == Source::Pumped::kMore) {
      *busy = true;
      return true;
    }
    if (source->Shrunk()) {
      std::fprintf(stderr, "vela-logcat: %s was cut short; reading it again from its start\n",
                   source->file().path.c_str());
      *code = worse(*code, source->Finish());
      return Reopen(source, source->file(), busy, code);
    }
    DayFile next;
    // The old day is read to its end before the new one: a writer switches at its first line
    // of the new day and never writes to the old file again.
    if (!source->NextDay(&next)) return true;
    *code = worse(*code, source->Finish());
    return Reopen(source, next, busy, code);
  }

  bool Reopen(Source* source, const DayFile& file, bool* busy, int* code) {
    source->MoveTo(file);
    *busy = true;
    if (source->Open()) return true;
    report_unreadable(file.path);
    *code = worse(*code, kExitUnreadable);
    return false;
  }

  const Options& options_;
  Output* out_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<std::string> folders_;
  std::set<std::string> seen_series_;
};

}  // namespace

int read_paths(const Options& options) {
  Output out;
  if (!options.follow) {
    int code = kExitAllRead;
    for (const std::string& path : options.paths) {
      bool series = false;
      for (const DayFile& file : files_of(path, &series))
        code = worse(code, read_once(options, &out, file));
    }
    return code;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  Follower follower(options, &out);
  return follower.Run(follower.Start());
}

}  // namespace vela_logcat
