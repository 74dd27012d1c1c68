// Fixtures for the update engine's tests: files, ZIP archives made on the spot, an installation
// folder the engine and ServiceEnvironment read, and an engine that records what it reports.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "launcher_core/launcher_core.h"
#include "support/servers.h"

namespace vela_test {

// --- Files ---
std::string ReadFile(const std::string& path);  // "" when it cannot be read
// Creates the missing parent folders; mode < 0 keeps what the system gives a new file.
bool WriteFile(const std::string& path, const std::string& data, int mode = -1);
bool FileExists(const std::string& path);  // anything, a dangling link included
int FileMode(const std::string& path);      // permission bits, -1 when there is no file
std::string Md5Hex(const std::string& data);  // upper case
// Every regular file below dir, as paths relative to it, sorted.
std::vector<std::string> ListFilesBelow(const std::string& dir);
// Copies a folder's files (and their modes) into another, creating it.
bool CopyTree(const std::string& from, const std::string& to);

// --- ZIP archives ---
struct ZipMember {
  std::string name;
  std::string data;
  int unix_mode = -1;     // full st_mode stored in the external attributes; -1: none (MS-DOS)
  bool store = false;     // stored instead of deflated
  bool bad_crc = false;   // the header's CRC does not match the data
  bool raw_garbage = false;  // "deflated" data that does not inflate
  bool utf8_flag = false;    // general purpose bit 11
  uint64_t zeros = 0;        // zero bytes after data, written a chunk at a time (a huge entry
                             // that deflates to little)
};
bool WriteZip(const std::string& path, const std::vector<ZipMember>& members);

// Archives laid out by hand, in ways no archiver writes; every entry is stored, every CRC holds,
// and the ZIP reader opens each of them.
enum class CraftedZip {
  kSharedBytes,     // first.txt, then a.txt and b.txt: two directory records, one local entry
  kQuotedEntry,     // outer.txt, whose data is inner.txt's local header and data
  kIntoDirectory,   // a.txt, whose data runs on into the central directory
};
std::string CraftZip(CraftedZip layout);

// --- Update lists ---
// One entry; a field holding kAbsent leaves its element out.
struct ListEntry {
  std::string n, m, url, l, tp;
};
extern const char* const kAbsent;
// An entry for a file with this content: its MD5 and size, URL base + name, TP type.
ListEntry EntryFor(const std::string& name, const std::string& content, const std::string& base,
                   const std::string& type = kAbsent);
// <update><ZipFiles>...</ZipFiles><Product>...</Product></update>; a section is left out when
// its pointer is null.
std::string ListXml(const std::vector<ListEntry>* zip_files, const std::vector<ListEntry>* product);

// --- The process log ---
// Switches the file log on once per process, into a temp folder, and returns that folder.
std::string EnableTestLog();
// Lines of the log files (clear text) that contain text.
int CountLogLines(const std::string& text);
// The same for lines written at one level ("ERROR", "WARN", "INFO").
int CountLogLinesAt(const std::string& level, const std::string& text);

// --- An installation ---
// A temp root holding inst/ (the installation, launcher inst/velalauncher.exe), third/ (the
// external-component folder), stale/ (stands for the file-system root of an old layout) and
// release/ (for a publisher's output).
class Installation {
 public:
  Installation();
  std::string root() const { return temp_.path(); }
  std::string dir() const { return temp_.Join("inst"); }
  std::string exe() const { return dir() + "/velalauncher.exe"; }
  std::string third_party() const { return temp_.Join("third"); }
  std::string stale_root() const { return temp_.Join("stale"); }
  std::string release() const { return temp_.Join("release"); }
  std::string config_ini() const { return dir() + "/config/config.ini"; }
  std::string Path(const std::string& relative) const { return dir() + "/" + relative; }

  // The launcher's start document; an empty third_party leaves the member out.
  std::string StartDocument(int version, const std::string& third_party) const;
  std::string StartDocument() const { return StartDocument(1820, third_party()); }
  // settings.ini pointing the API hosts at api_base, client.ini with the launch mode, and
  // ServiceEnvironment loaded from them.
  void UseService(const std::string& api_base, int launch_mode = 0) const;

 private:
  TempDir temp_;
};

// Runs build/bin/vela-publish with --out release and the arguments; true on exit code 0.
bool Publish(const std::string& release, const std::vector<std::string>& args);

// --- The engine ---
class TestEngine : public LauncherCoreWrapper {
 public:
  // Records every report; like the launcher's host, keeps the code in last_progress_code_.
  void OnProgress(int32_t code, int64_t file_total, int64_t file_done, int64_t speed) override;
  std::wstring BuildResumeArgument() override { return resume_argument; }
  void OnUpdateListReady() override;

  bool Init(const Installation& installation, const std::string& start_document);
  bool Init(const Installation& installation) {
    return Init(installation, installation.StartDocument());
  }
  void WaitForWorker();
  int Count(int32_t code) const;
  std::vector<int32_t> Codes() const;
  // Entry names of update_items_ in order, UTF-8.
  std::vector<std::string> Names() const;

  void SetListUrl(const std::string& url) { update_list_url_ = url; }
  void SetGray(int32_t value) { is_gray_update_ = value; }
  void SetStaleRoot(const std::string& root);

  std::wstring resume_argument;
  bool throw_on_list_ready = false;
  int list_ready_calls = 0;

 private:
  mutable std::mutex lock_;
  std::vector<int32_t> codes_;
};

}  // namespace vela_test
