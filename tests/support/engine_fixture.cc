/*
 * Gives the tests archives, files, update lists, a log they can count lines in, and an engine that
 * runs on a temporary installation. WriteZip goes through minizip, while CraftZip puts the records
 * together byte by byte for layouts in which entries overlap. The log is one for the process:
 * EnableTestLog starts it and the counting functions read it back. An Installation creates its
 * folders, UseService writes its settings, and TestEngine::Init then takes its paths; the engine
 * records progress codes under a lock for the test to query.
 */
#include "support/engine_fixture.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <json/json.h>

#include "kd_common/curl/service_environment.h"
#include "kd_common/md5.h"
#include "kd_common/other/other.h"
#include "kd_common/text.h"

namespace vela_test {
namespace {

namespace fs = boost::filesystem;

// Host number of the "made by" field for which readers take the upper 16 bits of the external
// attributes as a Unix mode.
constexpr unsigned long kUnixHost = 3;
// Bit 11 of an entry's flags: its name is UTF-8.
constexpr unsigned long kUtf8Flag = 0x800;
constexpr unsigned long kZipVersion = 20;

// Adds one member by opening the entry, writing its data and zeros, and closing it. Any failing
// step returns false with the entry possibly still open; WriteZip closes the archive in either
// case.
bool AddZipMember(zipFile zip, const ZipMember& member) {
  zip_fileinfo info = {};
  unsigned long made_by = kZipVersion;
  // A negative mode leaves host and attributes at 0, which is an entry without a Unix mode. Mode
  // 0100644 is 0x81a4, so the attributes become 0x81a40000 and made_by becomes 0x314.
  if (member.unix_mode >= 0) {
    made_by |= kUnixHost << 8;
    info.external_fa = static_cast<unsigned long>(member.unix_mode) << 16;
  }
  // In raw mode minizip writes the bytes as given and takes size and CRC from the caller at the
  // close. That is what lets the entry's records disagree with its data.
  const bool raw = member.bad_crc || member.raw_garbage;
  // A bad_crc member is stored, so its bytes read back correctly and the checksum is the only
  // thing wrong.
  const int method = member.store || member.bad_crc ? 0 : Z_DEFLATED;
  if (zipOpenNewFileInZip4_64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              method, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, made_by,
                              member.utf8_flag ? kUtf8Flag : 0, 0) != ZIP_OK)
    return false;
  if (!member.data.empty() &&
      zipWriteInFileInZip(zip, member.data.data(), static_cast<unsigned>(member.data.size())) !=
          ZIP_OK)
    return false;
  // Zeros go out in pieces of at most 1 MiB, so a huge member needs no huge buffer: 2.5 MiB takes
  // two full pieces and a half one. With no zeros the buffer is empty and the loop is not entered.
  const std::string zeros(std::min<uint64_t>(member.zeros, 1 << 20), '\0');
  for (uint64_t left = member.zeros; left > 0; left -= std::min<uint64_t>(left, zeros.size())) {
    const auto chunk = static_cast<unsigned>(std::min<uint64_t>(left, zeros.size()));
    if (zipWriteInFileInZip(zip, zeros.data(), chunk) != ZIP_OK) return false;
  }
  if (!raw) return zipCloseFileInZip(zip) == ZIP_OK;
  const unsigned long crc =
      crc32(0, reinterpret_cast<const Bytef*>(member.data.data()),
            static_cast<uInt>(member.data.size()));
  // XOR with a nonzero constant changes the CRC whatever its value, so bad_crc cannot match by
  // chance.
  return zipCloseFileInZipRaw64(zip, member.data.size(), member.bad_crc ? crc ^ 0x5a5a : crc) ==
         ZIP_OK;
}

// The lowest bytes of value, least significant first, as zip records hold their numbers:
// Le(0x04034b50, 4) gives "PK" followed by 3 and 4. At most 4 bytes may be asked for, as a larger
// shift is undefined for 32 bits.
std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Stored entries written byte by byte, so that directory records may point anywhere.
class RawZip {
 public:
  static constexpr uint16_t kDescriptorFlag = 8;  // CRC and sizes only in the directory

  // A local header and its data; with kDescriptorFlag in flags its CRC and sizes are 0.
  static std::string Local(const std::string& name, const std::string& data,
                           uint16_t flags = 0) {
    const bool deferred = (flags & kDescriptorFlag) != 0;
    const uint32_t size = deferred ? 0 : static_cast<uint32_t>(data.size());
    // 30 fixed bytes, then name and data. The method is 0 (stored), so the packed and unpacked
    // sizes are the same number.
    return Le(0x04034b50, 4) + Le(20, 2) + Le(flags, 2) + Le(0, 2) + Le(0, 2) + Le(0x21, 2) +
           Le(deferred ? 0 : Crc(data), 4) + Le(size, 4) + Le(size, 4) +
           Le(static_cast<uint32_t>(name.size()), 2) + Le(0, 2) + name + data;
  }
  // The first 16 bytes of a directory record: everything before its CRC.
  static std::string CentralStart(uint16_t flags) {
    return Le(0x02014b50, 4) + Le(20, 2) + Le(20, 2) + Le(flags, 2) + Le(0, 2) + Le(0, 2) +
           Le(0x21, 2);
  }
  // A directory record for name whose stored bytes (data) begin after the local header at
  // offset.
  void Central(const std::string& name, size_t offset, const std::string& data,
               uint16_t flags = 0) {
    // A record of 46 bytes plus the name. Nothing is compared with the local header at offset, so
    // the two may disagree as a layout needs.
    const uint32_t size = static_cast<uint32_t>(data.size());
    directory_ += CentralStart(flags) + Le(Crc(data), 4) + Le(size, 4) + Le(size, 4) +
                  Le(static_cast<uint32_t>(name.size()), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) +
                  Le(0, 2) + Le(0, 4) + Le(static_cast<uint32_t>(offset), 4) + name;
    ++count_;
  }
  // The entries' bytes, then the directory and its end record.
  std::string Finish(const std::string& entries) const {
    // The directory starts right behind the entries, so its offset is their total length. The end
    // record holds the entry count twice, for this disk and for the whole archive.
    return entries + directory_ + Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(count_, 2) +
           Le(count_, 2) + Le(static_cast<uint32_t>(directory_.size()), 4) +
           Le(static_cast<uint32_t>(entries.size()), 4) + Le(0, 2);
  }

 private:
  std::string directory_;
  uint32_t count_ = 0;
};

}  // namespace

std::string CraftZip(CraftedZip layout) {
  RawZip zip;
  switch (layout) {
    case CraftedZip::kSharedBytes: {
      // The first entry is 30 + 9 + 10 = 49 bytes long, so a.txt and b.txt both point to offset 49
      // and its one local header.
      const std::string first = RawZip::Local("first.txt", "first data");
      const std::string shared = RawZip::Local("a.txt", "shared data");
      zip.Central("first.txt", 0, "first data");
      zip.Central("a.txt", first.size(), "shared data");
      zip.Central("b.txt", first.size(), "shared data");  // the same bytes again
      return zip.Finish(first + shared);
    }
    case CraftedZip::kQuotedEntry: {
      // A complete entry serves as the data of another. It begins after the outer header and name,
      // at 30 + 9 = 39, and the directory lists both.
      const std::string inner = RawZip::Local("inner.txt", "inner data");
      const std::string outer = RawZip::Local("outer.txt", inner);
      zip.Central("outer.txt", 0, inner);
      zip.Central("inner.txt", outer.size() - inner.size(), "inner data");
      return zip.Finish(outer);
    }
    case CraftedZip::kIntoDirectory: {
      // The data takes in the directory's first bytes, which come before any CRC or size.
      const std::string data = "abc" + RawZip::CentralStart(RawZip::kDescriptorFlag);
      // The local part ends with "abc", but the directory claims 3 + 16 = 19 bytes. Finish puts
      // the directory right behind "abc", so the claimed bytes are really there and their CRC is
      // correct. The flag leaves the local sizes at 0, so they do not contradict the claim.
      const std::string local = RawZip::Local("a.txt", "abc", RawZip::kDescriptorFlag);
      zip.Central("a.txt", 0, data, RawZip::kDescriptorFlag);
      return zip.Finish(local);
    }
  }
  return std::string();
}

// A missing file and an empty one both give an empty string; FileExists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, const std::string& data, int mode) {
  boost::system::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  {
    // The block ends the stream's life before the mode is set, so the file is closed by then.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return false;
  }
  // A negative mode leaves the permissions as the system gave them, or as they were on a file
  // already there.
  if (mode >= 0) fs::permissions(path, static_cast<fs::perms>(mode), error);
  return !error;
}

bool FileExists(const std::string& path) {
  boost::system::error_code error;
  // Looks at the link itself and not at its target, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(path, error));
}

int FileMode(const std::string& path) {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return -1;
  // Keeps the setuid, setgid and sticky bits as well, so a test sees whether they were set. The -1
  // for a missing file is also the value that tells WriteFile to leave the mode alone.
  return static_cast<int>(status.permissions()) & 07777;
}

std::string Md5Hex(const std::string& data) {
  kd_common::XMD5 md5;
  md5.Reset();
  md5.Update(data.data(), data.size());
  md5.Finish();
  // 16 digest bytes make 32 hex digits. There is no room for a terminator, hence the explicit
  // length below.
  char hex[32];
  kd_common::hex_encode(hex, sizeof(hex), md5.Digest(), 16);
  return std::string(hex, sizeof(hex));
}

std::vector<std::string> ListFilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  boost::system::error_code error;
  if (!fs::is_directory(dir, error)) return out;
  // An error ends the walk, and what was found up to then is returned.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    // Takes the status of the entry itself, so symbolic links are left out even when they lead to
    // a file.
    if (fs::is_regular_file(it->symlink_status()))
      out.push_back(it->path().lexically_relative(dir).generic_string());
  }
  // The order of a directory walk is not fixed; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

bool CopyTree(const std::string& from, const std::string& to) {
  // Follows the list of regular files, so empty folders and links are not copied.
  for (const std::string& name : ListFilesBelow(from)) {
    const std::string source = from + "/" + name;
    if (!WriteFile(to + "/" + name, ReadFile(source), FileMode(source))) return false;
  }
  return true;
}

bool WriteZip(const std::string& path, const std::vector<ZipMember>& members) {
  boost::system::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;
  bool ok = true;
  // After the first failure the remaining members are passed over.
  for (const ZipMember& member : members) ok = ok && AddZipMember(zip, member);
  // zipClose stands first so that it runs, and frees the handle, even when a member failed.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Marks a field whose element is to be left out, unlike an empty string, which gives an empty
// element. XML 1.0 does not allow the character \x01, so no real value equals it. The literal is
// split because a is a hex digit.
const char* const kAbsent = "\x01" "absent";

ListEntry EntryFor(const std::string& name, const std::string& content, const std::string& base,
                   const std::string& type) {
  // The base is put straight in front of the name, so it has to end with its own separator.
  return {name, Md5Hex(content), base + name, std::to_string(content.size()), type};
}

std::string ListXml(const std::vector<ListEntry>* zip_files,
                    const std::vector<ListEntry>* product) {
  // Values go in unescaped, so one with markup characters has to come escaped already.
  auto element = [](const char* tag, const std::string& value) {
    return value == kAbsent ? std::string()
                            : std::string("<") + tag + ">" + value + "</" + tag + ">";
  };
  auto section = [&](const char* tag, const std::vector<ListEntry>* entries) {
    // Null leaves the section out, while an empty list gives a section without files.
    if (entries == nullptr) return std::string();
    std::string text = std::string("<") + tag + ">\n";
    for (const ListEntry& e : *entries)
      text += "  <File>" + element("N", e.n) + element("M", e.m) + element("URL", e.url) +
              element("L", e.l) + element("TP", e.tp) + "</File>\n";
    return text + "</" + tag + ">\n";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n" +
         section("ZipFiles", zip_files) + section("Product", product) + "</update>\n";
}

std::string EnableTestLog() {
  // Lives as long as the process, so that every test of a binary logs to the same place; it is
  // removed at exit (the logger writes on into the removed file, harmlessly).
  static TempDir folder;
  // A static's initializer runs once, so later calls only return the folder.
  static const bool enabled = [] {
    kd_common::other_helper::enable_file_log(
        true, kd_common::ansi_to_wide(folder.Join("engine_test")));
    return true;
  }();
  (void)enabled;
  return folder.Join("pv_log");
}

int CountLogLines(const std::string& text) { return CountLogLinesAt("", text); }

int CountLogLinesAt(const std::string& level, const std::string& text) {
  const std::string dir = EnableTestLog();
  // The log pads level names to five characters (" WARN").
  const std::string padding(level.size() < 5 ? 5 - level.size() : 0, ' ');
  // For WARN this is "][ WARN][", so the word in a message's text does not count as its level. An
  // empty level gives an empty tag, which is found in every line.
  const std::string tag = level.empty() ? std::string() : "][" + padding + level + "][";
  int count = 0;
  for (const std::string& name : ListFilesBelow(dir)) {
    std::istringstream lines(ReadFile(dir + "/" + name));
    for (std::string line; std::getline(lines, line);)
      if (line.find(text) != std::string::npos && line.find(tag) != std::string::npos) ++count;
  }
  return count;
}

Installation::Installation() {
  boost::system::error_code error;
  for (const std::string& folder : {dir(), stale_root(), release()})
    fs::create_directories(folder, error);
  EnableTestLog();
}

std::string Installation::StartDocument(int version, const std::string& third_party) const {
  Json::Value doc(Json::objectValue);
  doc["version"] = version;
  doc["product_id"] = 3;
  doc["channel_id"] = 3;
  doc["product_type"] = "0";
  doc["app_id"] = "app";
  doc["busi_type"] = "busi";
  doc["base_channel"] = "360_4tarn";
  doc["tnlauncer_exe"] = "velalauncher.exe";
  // Without a path the key is missing from the document, not empty.
  if (!third_party.empty()) doc["third_party_path"] = third_party;
  return Json::writeString(Json::StreamWriterBuilder(), doc);
}

void Installation::UseService(const std::string& api_base, int launch_mode) const {
  std::string settings = "[Service]\n";
  // All addresses lead to the same base, so requests reach it whichever of them is picked.
  for (int i = 0; i < 5; ++i) settings += "ApiBase" + std::to_string(i) + "=" + api_base + "\n";
  settings += "TestApi1=" + api_base + "\nTestApi2=" + api_base + "\n";
  WriteFile(dir() + "/settings.ini", settings);
  WriteFile(dir() + "/client.ini", "[General]\nLaunchMode=" + std::to_string(launch_mode) + "\n");
  // Comes last, when both files are in place.
  kd_common::ServiceEnvironment::Instance().Load("0", kd_common::ansi_to_wide(exe()));
}

bool Publish(const std::string& release, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {std::string(VELA_BIN_DIR) + "/vela-publish", "--out", release};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv) == 0;
}

void TestEngine::OnProgress(int32_t code, int64_t, int64_t, int64_t) {
  std::lock_guard<std::mutex> hold(lock_);
  // Count and Codes take the same lock, so a test may ask while the engine is still reporting.
  codes_.push_back(code);
  last_progress_code_ = code;
}

void TestEngine::OnUpdateListReady() {
  // Counted before the throw, so a call that fails is seen too.
  ++list_ready_calls;
  if (throw_on_list_ready) throw std::runtime_error("list hook failed");
}

bool TestEngine::Init(const Installation& installation, const std::string& start_document) {
  const bool ok = InitConfig(start_document, kd_common::ansi_to_wide(installation.exe()));
  SetStaleRoot(installation.stale_root());
  return ok;
}

void TestEngine::WaitForWorker() {
  // Without a worker there is nothing to wait for, and the call returns at once.
  if (worker_) worker_->join();
}

int TestEngine::Count(int32_t code) const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(std::count(codes_.begin(), codes_.end(), code));
}

std::vector<int32_t> TestEngine::Codes() const {
  std::lock_guard<std::mutex> hold(lock_);
  // The copy is made while the lock is held, so the caller's list no longer changes.
  return codes_;
}

std::vector<std::string> TestEngine::Names() const {
  std::vector<std::string> names;
  for (const UpdateItem& item : update_items_) names.push_back(kd_common::wide_to_utf8(item.name()));
  return names;
}

void TestEngine::SetStaleRoot(const std::string& root) {
  stale_component_root_ = kd_common::ansi_to_wide(root);
}

}  // namespace vela_test
