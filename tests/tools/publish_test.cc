// The release publisher: update list, packages, answers; and its release served by the stand-in.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <tinyxml.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/base64.h"
#include "support/engine_fixture.h"
#include "support/release_fixture.h"
#include "support/servers.h"

namespace {

namespace fs = std::filesystem;
using vela_test::Md5HexLower;
using vela_test::ParseJson;
using vela_test::ReadFile;
using vela_test::RunProcess;
using vela_test::RunProcessCapture;
using vela_test::ServiceProcess;
using vela_test::TempDir;

constexpr const char* kPublish = VELA_BIN_DIR "/vela-publish";
constexpr const char* kBase = "http://files.test/rel/";

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Files of a folder, relative name ("/" separators) to content.
std::map<std::string, std::string> FolderFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).generic_string()] = ReadFile(entry.path());
    }
  }
  return files;
}

std::string Percent(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// SHA-256 as the list carries it, made here with OpenSSL alone.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(1, EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr));
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0f];
  }
  return hex;
}

struct Entry {
  std::string n, m, s, url, l, tp;
};

std::string ChildText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* child = parent->FirstChildElement(name);
  return child && child->GetText() ? child->GetText() : "";
}

// Entries of a section, or nothing (and *present false) when it is missing.
std::vector<Entry> Section(const TiXmlDocument& doc, const char* name, bool* present = nullptr) {
  std::vector<Entry> entries;
  const TiXmlElement* section = doc.RootElement()->FirstChildElement(name);
  if (present) *present = section != nullptr;
  if (!section) return entries;
  for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
    entries.push_back({ChildText(e, "N"), ChildText(e, "M"), ChildText(e, "S"), ChildText(e, "URL"),
                       ChildText(e, "L"), ChildText(e, "TP")});
  }
  return entries;
}

// argv with the release version the publisher requires, unless the case gives its own.
std::vector<std::string> WithReleaseVersion(std::vector<std::string> argv) {
  for (const std::string& word : argv) {
    if (word.rfind("--release-version", 0) == 0 || word == "--version") return argv;
  }
  argv.insert(argv.end(), {"--release-version", "1900"});
  return argv;
}

std::string Backslashed(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    product_ = root_.Join("product");
    third_party_ = root_.Join("tp");
    out_ = root_.Join("release");
    WriteFile(product_ + "/velalauncher.exe", "MZ launcher");
    WriteFile(product_ + "/velagc.exe", std::string(100000, 'c') + "end");
    WriteFile(product_ + "/config/a&b <c>.ini", "[General]\r\n");
    WriteFile(product_ + "/res/deep/er/图标.ico", std::string("\0\1\2\3", 4));
    WriteFile(third_party_ + "/cef/libcef.dll", "cef library");
    WriteFile(third_party_ + "/readme.txt", "third party");
    fs::permissions(product_ + "/velagc.exe", fs::perms::owner_exec, fs::perm_options::add);
  }

  int Publish(std::vector<std::string> extra) {
    std::vector<std::string> argv = {kPublish, "--product", product_, "--out", out_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string output;
    const int status = RunProcessCapture(WithReleaseVersion(argv), output);
    if (status != 0) std::fprintf(stderr, "%s", output.c_str());
    return status;
  }

  bool LoadList(TiXmlDocument& doc) {
    const std::string text = ReadFile(out_ + "/update.xml");
    doc.Parse(text.c_str());
    return !doc.Error() && doc.RootElement() != nullptr;
  }

  TempDir root_;
  std::string product_, third_party_, out_;
};

// Every single-file entry names a source file, with its size, MD5, SHA-256 and a URL of its copy.
TEST_F(PublishTest, ListNamesEveryFileWithItsSizeAndDigest) {
  ASSERT_EQ(0, Publish({"--third-party", third_party_, "--base-url", "http://files.test/rel"}));
  TiXmlDocument doc;
  ASSERT_TRUE(LoadList(doc));
  std::map<std::string, std::pair<std::string, std::string>> expected;  // N -> (bytes, TP)
  for (const auto& file : FolderFiles(product_))
    expected[Backslashed(file.first)] = {file.second, "0"};
  for (const auto& file : FolderFiles(third_party_))
    expected[Backslashed(file.first)] = {file.second, "1"};
  const std::vector<Entry> files = Section(doc, "Product");
  ASSERT_EQ(expected.size(), files.size());
  for (const Entry& e : files) {
    SCOPED_TRACE(e.n);
    ASSERT_EQ(1u, expected.count(e.n));
    const std::string& bytes = expected[e.n].first;
    EXPECT_EQ(expected[e.n].second, e.tp);
    EXPECT_EQ(std::to_string(bytes.size()), e.l);
    EXPECT_EQ(Md5HexLower(bytes), e.m);
    EXPECT_EQ(Sha256Hex(bytes), e.s);
    ASSERT_EQ(0u, e.url.rfind(kBase, 0));
    EXPECT_EQ(std::string::npos, e.url.find(' '));
    // The URL, decoded below the base, is the path of an identical copy in the release.
    EXPECT_EQ(bytes, ReadFile(out_ + "/" + Percent(e.url.substr(std::string(kBase).size()))));
  }
}

TEST_F(PublishTest, PackagesHoldTheFoldersAndUnpackToTheSameBytes) {
  ASSERT_EQ(0, Publish({"--third-party", third_party_, "--base-url", kBase}));
  TiXmlDocument doc;
  ASSERT_TRUE(LoadList(doc));
  const std::vector<Entry> packages = Section(doc, "ZipFiles");
  ASSERT_EQ(2u, packages.size());
  struct Case {
    const char* name;
    const char* tp;
    std::string source;
  } cases[] = {{"product.zip", "0", product_}, {"third_party.zip", "1", third_party_}};
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    const Entry& e = packages[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, e.n);
    EXPECT_EQ(c.tp, e.tp);
    EXPECT_EQ(std::string(kBase) + "packages/" + c.name, e.url);
    const std::string archive = out_ + "/packages/" + c.name;
    const std::string bytes = ReadFile(archive);
    EXPECT_EQ(std::to_string(bytes.size()), e.l);
    EXPECT_EQ(Md5HexLower(bytes), e.m);
    EXPECT_EQ(Sha256Hex(bytes), e.s);
    std::string output;
    EXPECT_EQ(0, RunProcessCapture({"unzip", "-t", archive}, output)) << output;
    const std::string unpacked = root_.Join(std::string("unpacked-") + c.name);
    ASSERT_EQ(0, RunProcessCapture({"unzip", "-q", archive, "-d", unpacked}, output)) << output;
    EXPECT_EQ(FolderFiles(c.source), FolderFiles(unpacked));
  }
  // The executable bit survives packing.
  const auto perms = fs::status(root_.Join("unpacked-product.zip/velagc.exe")).permissions();
  EXPECT_NE(fs::perms::none, perms & fs::perms::owner_exec);
}

TEST_F(PublishTest, SectionsFollowTheMode) {
  struct Case {
    std::vector<std::string> args;
    bool zip_files;
    size_t packages;
    bool product;
    size_t files;
  } cases[] = {
      {{}, true, 1, true, 4},  // without third-party folder: product package and files only
      {{"--third-party", third_party_}, true, 2, true, 6},
      {{"--third-party", third_party_, "--package-only"}, true, 2, false, 0},
      {{"--third-party", third_party_, "--files-only"}, false, 0, true, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : std::to_string(c.args.size()));
    fs::remove_all(out_);
    ASSERT_EQ(0, Publish(c.args));
    TiXmlDocument doc;
    ASSERT_TRUE(LoadList(doc));
    bool zip_files = false, product = false;
    EXPECT_EQ(c.packages, Section(doc, "ZipFiles", &zip_files).size());
    EXPECT_EQ(c.files, Section(doc, "Product", &product).size());
    EXPECT_EQ(c.zip_files, zip_files);
    EXPECT_EQ(c.product, product);
    EXPECT_EQ(c.packages > 0, fs::exists(out_ + "/packages/product.zip"));
    EXPECT_EQ(c.files > 0, fs::exists(out_ + "/files/product/velagc.exe"));
  }
}

TEST_F(PublishTest, VersionAnswerCarriesVersionNotesAndListUrl) {
  struct Case {
    std::vector<std::string> args;
    int version;
    int is_update;
    std::string notes;
    std::string meta;
  } cases[] = {
      {{"--base-url", kBase}, 1900, 1, "", std::string(kBase) + "update.xml"},
      {{"--release-version", "1821", "--notes", "修复 & \"改进\""},
       1821,
       1,
       "修复 & \"改进\"",
       "@SERVICE@/update.xml"},
      {{"--release-version", "1900", "--silent", "--list-url", "http://x.test/l.xml"},
       1900,
       0,
       "",
       "http://x.test/l.xml"},
      {{"--no-list"}, 1900, 1, "", ""},
      // The old spelling of --release-version, and values after "=".
      {{"--version", "1822"}, 1822, 1, "", "@SERVICE@/update.xml"},
      {{"--release-version=1823", "--notes=a=b", "--base-url=" + std::string(kBase)},
       1823,
       1,
       "a=b",
       std::string(kBase) + "update.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    ASSERT_EQ(0, Publish(c.args));
    const Json::Value doc = ParseJson(ReadFile(out_ + "/version.json"));
    EXPECT_TRUE(doc["success"].asBool());
    const Json::Value& data = doc["retData"];
    EXPECT_TRUE(data["version"].isInt());
    EXPECT_EQ(c.version, data["version"].asInt());
    EXPECT_EQ(c.is_update, data["isUpdate"].asInt());
    EXPECT_EQ(c.notes, data["content"].asString());
    EXPECT_EQ(c.meta, data["metaXml"].asString());
  }
}

TEST_F(PublishTest, ChannelAnswerNamesTheSkinPackages) {
  WriteFile(root_.Join("skin-update.zip"), "update skin bytes");
  WriteFile(root_.Join("skin-install.zip"), "install skin");
  ASSERT_EQ(0, Publish({"--base-url", kBase, "--skin-update", root_.Join("skin-update.zip"),
                        "--skin-install", root_.Join("skin-install.zip"), "--shortcut-name",
                        "Vela 游戏", "--tray-name", "Vela tray", "--channel", "partner_1"}));
  EXPECT_FALSE(fs::exists(out_ + "/channel.json"));
  const Json::Value doc = ParseJson(ReadFile(out_ + "/channels/partner_1.json"));
  EXPECT_TRUE(doc["success"].asBool());
  const Json::Value& data = doc["retData"];
  EXPECT_EQ(std::string(kBase) + "skins/skinex.zip", data["updateBagPath"].asString());
  EXPECT_EQ(Md5HexLower("update skin bytes"), data["updateBagMd5"].asString());
  EXPECT_EQ(std::string(kBase) + "skins/skinun.zip", data["installUninstallBagPath"].asString());
  EXPECT_EQ(Md5HexLower("install skin"), data["installUninstallBagMd5"].asString());
  EXPECT_EQ("update skin bytes", ReadFile(out_ + "/skins/skinex.zip"));
  EXPECT_EQ("Vela 游戏", data["shortcutName"].asString());
  EXPECT_EQ("Vela tray", data["trayName"].asString());

  ASSERT_EQ(0, Publish({}));  // no skins: both URLs empty, as the service says "no branding"
  const Json::Value plain = ParseJson(ReadFile(out_ + "/channel.json"))["retData"];
  EXPECT_EQ("", plain["updateBagPath"].asString());
  EXPECT_EQ("", plain["installUninstallBagPath"].asString());
}

TEST_F(PublishTest, BadInputIsRefused) {
  EXPECT_EQ(2, RunProcess({kPublish, "--out", out_, "--release-version", "1900"}));
  EXPECT_EQ(2, Publish({"--package-only", "--files-only"}));
  EXPECT_EQ(2, Publish({"--release-version", "x"}));
  EXPECT_EQ(2, Publish({"--channel", "../up"}));
  EXPECT_EQ(1, RunProcess({kPublish, "--product", root_.Join("missing"), "--out", out_,
                           "--release-version", "1900"}));
  WriteFile(product_ + "/odd\\name.txt", "x");
  EXPECT_EQ(1, Publish({}));
}

// Publishes with argv after the publisher's name; the exit status, and all it printed.
int RunPublisher(std::vector<std::string> args, std::string& output) {
  args.insert(args.begin(), kPublish);
  return RunProcessCapture(args, output);
}

bool Mentions(const std::string& output, const std::string& part) {
  return output.find(part) != std::string::npos;
}

// What is no regular file inside the folder is left out with a line naming it and why; a link
// to a file inside is published as that file; a link that leads out stops the publication.
TEST_F(PublishTest, SourcesThatAreNoPlainFilesAreNamedOrRefused) {
  WriteFile(root_.Join("outside/secret.txt"), "not for the release");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int status;
    const char* said;       // in the output
    const char* published;  // the bytes published under the name; null: not published
  } cases[] = {
      {"inside-link.txt", [](const std::string& p) { fs::create_symlink("velagc.exe", p); }, 0,
       nullptr, "same as velagc.exe"},
      {"deep-link.ini",
       [](const std::string& p) { fs::create_symlink("config/a&b <c>.ini", p); }, 0, nullptr,
       "[General]\r\n"},
      {"dangling.dat", [](const std::string& p) { fs::create_symlink("missing.dat", p); }, 0,
       "left out {path}: a dangling link", nullptr},
      {"pipe", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, 0,
       "left out {path}: a FIFO", nullptr},
      {"folder-link", [](const std::string& p) { fs::create_directory_symlink("res", p); }, 0,
       "left out {path}: a link to a folder", nullptr},
      {"secret.txt",
       [this](const std::string& p) { fs::create_symlink(root_.Join("outside/secret.txt"), p); },
       1, "{path} links to ", nullptr},
      {"up.txt", [](const std::string& p) { fs::create_symlink("../outside/secret.txt", p); }, 1,
       "{path} links to ", nullptr},
  };
  const std::string velagc = ReadFile(product_ + "/velagc.exe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = product_ + "/" + c.name;
    c.make(path);
    fs::remove_all(out_);
    std::string output;
    EXPECT_EQ(c.status, RunPublisher({"--product", product_, "--out", out_, "--files-only",
                                      "--release-version", "1900"},
                                     output))
        << output;
    if (c.said) {
      std::string said = c.said;
      said.replace(said.find("{path}"), 6, path);
      EXPECT_TRUE(Mentions(output, said)) << output;
    } else {
      EXPECT_FALSE(Mentions(output, "left out")) << output;
    }
    const std::string copy = out_ + "/files/product/" + c.name;
    if (c.published) {
      const std::string expected =
          std::string(c.published) == "same as velagc.exe" ? velagc : c.published;
      EXPECT_EQ(expected, ReadFile(copy));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
    }
    EXPECT_FALSE(Mentions(ReadFile(out_ + "/update.xml"), "secret"));
    fs::remove(path);
  }
}

// A release folder inside a source folder would carry the last release in the next one.
TEST_F(PublishTest, ReleaseFolderInsideASourceFolderIsRefused) {
  fs::create_directories(root_.Join("linked"));
  fs::create_directory_symlink(product_, root_.Join("product-link"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--product", product_}, product_ + "/release"},
      {{"--product", product_}, product_},
      {{"--product", product_}, product_ + "/"},
      {{"--product", product_}, root_.Join("product-link/new/release")},
      {{"--product", product_, "--third-party", third_party_}, third_party_ + "/cef/rel"},
  };
  const auto before = FolderFiles(root_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", c.out, "--release-version", "1900"});
    std::string output;
    EXPECT_EQ(2, RunPublisher(args, output)) << output;
    EXPECT_TRUE(Mentions(output, "lies inside the source folder")) << output;
  }
  EXPECT_EQ(before, FolderFiles(root_.path()));
  EXPECT_FALSE(fs::exists(product_ + "/release"));
}

TEST_F(PublishTest, ProductFolderWithoutFilesIsRefused) {
  fs::create_directories(root_.Join("empty/sub"));
  fs::create_directories(root_.Join("only-pipe"));
  ASSERT_EQ(0, mkfifo(root_.Join("only-pipe/pipe").c_str(), 0600));
  for (const char* folder : {"empty", "only-pipe"}) {
    SCOPED_TRACE(folder);
    std::string output;
    EXPECT_EQ(1, RunPublisher({"--product", root_.Join(folder), "--out", out_,
                               "--release-version", "1900"},
                              output));
    EXPECT_TRUE(Mentions(output, "holds no file to publish")) << output;
    EXPECT_FALSE(fs::exists(out_ + "/update.xml"));
  }
}

// The version is required; one below the internal version of the release's launcher (or of the
// launcher the publisher was built with) is published with a warning saying which launcher.
TEST_F(PublishTest, ReleaseVersionIsRequiredAndALowOneIsWarnedAbout) {
  const std::string real_launcher = VELA_BIN_DIR "/velalauncher.exe";
  struct Case {
    const char* launcher;  // "real", "fake", or "" for none
    std::vector<std::string> args;
    int status;
    const char* said;  // null: no warning
  } cases[] = {
      {"fake", {}, 2, "--release-version is required"},
      {"", {"--release-version", "1000"}, 0, "the release has no velalauncher.exe"},
      {"fake", {"--release-version", "1000"}, 0, "carries no version block"},
      {"real", {"--release-version", "1000"}, 0, "launcher in the release (velalauncher.exe, "
                                                 "file version 4.8.1.1)"},
      {"real", {"--release-version=1819"}, 0, "release version 1819 is below 1820"},
      {"real", {"--release-version", "1820"}, 0, nullptr},
      {"", {"--release-version", "1900"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.launcher) + " " + (c.args.empty() ? "" : c.args.back()));
    const std::string launcher = product_ + "/velalauncher.exe";
    fs::remove(launcher);
    if (std::string(c.launcher) == "real") fs::copy_file(real_launcher, launcher);
    if (std::string(c.launcher) == "fake") WriteFile(launcher, "MZ launcher");
    std::vector<std::string> args = {"--product", product_, "--out", out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(c.status, RunPublisher(args, output)) << output;
    if (c.said) {
      EXPECT_TRUE(Mentions(output, c.said)) << output;
    } else {
      EXPECT_FALSE(Mentions(output, "warning")) << output;
    }
    if (c.status == 0 && c.said) {
      EXPECT_TRUE(Mentions(output, "warning: release version")) << output;
      EXPECT_TRUE(Mentions(output, "will not be offered this release")) << output;
    }
  }
}

// The old spelling "--version N" publishes with a one-line note; "--version" alone prints the
// tool's version and publishes nothing.
TEST_F(PublishTest, VersionFlagAloneNamesTheToolAndWithANumberIsTheOldSpelling) {
  std::string output;
  ASSERT_EQ(0, RunPublisher({"--product", product_, "--out", out_, "--version", "1901"}, output));
  EXPECT_TRUE(Mentions(output, "--version N is deprecated: use --release-version 1901\n"))
      << output;
  EXPECT_EQ(1901, ParseJson(ReadFile(out_ + "/version.json"))["retData"]["version"].asInt());
  fs::remove_all(out_);
  ASSERT_EQ(0, RunPublisher({"--product", product_, "--out", out_, "--version"}, output));
  EXPECT_EQ(0u, output.rfind("vela-publish ", 0)) << output;
  EXPECT_FALSE(fs::exists(out_));
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } refused[] = {
      {{"--version", "1901", "--release-version", "1902"}, "both give the release version"},
      {{"--version", "soon"}, "unexpected argument 'soon'"},
      {{"--release-version", "1900", "stray"}, "unexpected argument 'stray'"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--product", product_, "--out", out_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(2, RunPublisher(args, output));
    EXPECT_TRUE(Mentions(output, c.said)) << output;
  }
}

// On a terminal the publisher redraws one progress line in place and leaves it with the totals;
// in a pipe it writes none. The terminal is a pseudo-terminal made by util-linux's script.
TEST_F(PublishTest, ProgressLineOnlyOnATerminal) {
  const std::string command = std::string(kPublish) + " --product '" + product_ + "' --out '" +
                              out_ + "' --release-version 1900";
  std::string on_terminal;
  ASSERT_EQ(0, RunProcessCapture({"script", "-q", "-e", "-c", command, "/dev/null"}, on_terminal))
      << on_terminal;
  EXPECT_TRUE(Mentions(on_terminal, "\r\033[Kvela-publish: 4/4 files hashed, ")) << on_terminal;
  EXPECT_TRUE(Mentions(on_terminal, " MiB deflated, ")) << on_terminal;
  EXPECT_TRUE(Mentions(on_terminal, " MiB/s")) << on_terminal;
  fs::remove_all(out_);
  std::string in_pipe;
  ASSERT_EQ(0, RunPublisher({"--product", product_, "--out", out_, "--release-version", "1900"},
                            in_pipe));
  EXPECT_FALSE(Mentions(in_pipe, "files hashed")) << in_pipe;
  EXPECT_FALSE(Mentions(in_pipe, "\r")) << in_pipe;
}

// ---- publishing again into the same folder ----

class RepublishTest : public PublishTest {
 protected:
  void SetUp() override {
    PublishTest::SetUp();
    // Sources stamped within the publisher's current clock tick are never taken on trust; the
    // fixture's files must be older than that for their reuse to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  // Publishes product_ and third_party_ into out with extra flags; all it printed in output.
  static int PublishInto(const std::string& product, const std::string& third_party,
                         const std::string& out, std::vector<std::string> extra,
                         std::string& output) {
    std::vector<std::string> argv = {kPublish, "--product", product, "--third-party",
                                     third_party, "--out", out, "--base-url", kBase};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProcessCapture(WithReleaseVersion(argv), output);
  }
  int PublishInto(const std::string& out, std::vector<std::string> extra, std::string& output) {
    return PublishInto(product_, third_party_, out, extra, output);
  }

  // The release folder without the publisher's cache.
  std::map<std::string, std::string> Release(const std::string& out) {
    std::map<std::string, std::string> files = FolderFiles(out);
    files.erase(".publish-cache");
    return files;
  }
};

// Packages are the same bytes whatever the number of threads that deflated their entries.
TEST_F(RepublishTest, PackagesDoNotDependOnTheThreadCount) {
  std::string noise;
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>((i * 7919) ^ (i >> 5));
  WriteFile(product_ + "/big/noise.bin", noise);
  for (int i = 0; i < 40; ++i) {
    WriteFile(product_ + "/many/f" + std::to_string(i) + ".txt", std::string(i * 997, 'a' + i % 26));
  }
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "4", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = root_.Join(std::string("jobs-") + jobs);
    std::string output;
    ASSERT_EQ(0, PublishInto(out, {"--jobs", jobs}, output)) << output;
    const std::map<std::string, std::string> release = Release(out);
    if (first.empty()) first = release;
    for (const char* package : {"packages/product.zip", "packages/third_party.zip"}) {
      ASSERT_EQ(1u, release.count(package)) << package;
      EXPECT_TRUE(release.at(package) == first.at(package)) << package;
    }
    EXPECT_TRUE(first == release);
  }
  std::string output;
  EXPECT_EQ(0, RunProcessCapture({"unzip", "-t", root_.Join("jobs-3/packages/product.zip")}, output))
      << output;
}

void SetTimes(const std::string& path, const struct timespec& mtime) {
  const struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// A second publication into the same folder reads only what changed since the first, and
// leaves the folder as a publication from scratch would.
TEST_F(RepublishTest, RepublishingReadsOnlyWhatChangedAndMatchesAFreshPublication) {
  const std::string changed = product_ + "/velagc.exe";
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* reused;
  } cases[] = {
      {"nothing changed", [] {}, "reused 6 of 6 files"},
      {"a file rewritten with other bytes",
       [&] { WriteFile(changed, std::string(100000, 'd') + "end"); }, "reused 5 of 6 files"},
      {"other bytes of the same size under the old mtime",
       [&] {
         struct stat before {};
         ASSERT_EQ(0, stat(changed.c_str(), &before));
         WriteFile(changed, std::string(100000, 'e') + "end");
         SetTimes(changed, before.st_mtim);
         struct stat after {};
         ASSERT_EQ(0, stat(changed.c_str(), &after));
         ASSERT_EQ(before.st_size, after.st_size);
       },
       "reused 5 of 6 files"},
      {"a file added", [&] { WriteFile(product_ + "/new/file.txt", "new"); }, "reused 6 of 7 files"},
      {"a file removed", [&] { fs::remove(product_ + "/velalauncher.exe"); }, "reused 5 of 5 files"},
      {"a copy in the release altered",
       [&] { WriteFile(out_ + "/files/product/velagc.exe", std::string(100003, 'x')); },
       "reused 5 of 6 files"},
      {"a package in the release altered",
       [&] { WriteFile(out_ + "/packages/third_party.zip", "not a zip"); }, "reused 4 of 6 files"},
      {"the cache damaged",
       [&] {
         std::string cache = ReadFile(out_ + "/.publish-cache");
         cache[cache.size() / 2] ^= 1;
         WriteFile(out_ + "/.publish-cache", cache);
       },
       "reused 0 of 6 files"},
      {"the cache foreign", [&] { WriteFile(out_ + "/.publish-cache", "seal x\n"); },
       "reused 0 of 6 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& dir : {product_, third_party_, out_}) fs::remove_all(dir);
    SetUp();
    std::string output;
    ASSERT_EQ(0, PublishInto(out_, {}, output)) << output;
    c.change();
    ASSERT_EQ(0, PublishInto(out_, {}, output)) << output;
    EXPECT_NE(std::string::npos, output.find(c.reused)) << output;
    const std::string fresh = root_.Join("fresh");
    fs::remove_all(fresh);
    ASSERT_EQ(0, PublishInto(fresh, {}, output)) << output;
    // Files no longer published stay in the folder, as they always have.
    const std::map<std::string, std::string> again = Release(out_);
    for (const auto& [name, bytes] : Release(fresh)) {
      EXPECT_TRUE(again.count(name) && again.at(name) == bytes) << name << " differs";
    }
    // The changed file's digest is that of its bytes now.
    TiXmlDocument doc;
    ASSERT_TRUE(LoadList(doc));
    for (const Entry& e : Section(doc, "Product")) {
      if (e.n == "velagc.exe") {
        EXPECT_EQ(Md5HexLower(ReadFile(changed)), e.m);
      }
    }
  }
}

// ---- signed releases ----

// Standard padded Base64 decoded with OpenSSL; "(bad)" for anything else.
std::string Unbase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return "(bad)";
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return "(bad)";
  const size_t pad = text.size() - text.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The key's raw halves, read from its PEM by OpenSSL.
struct RawKey {
  std::string public_key, private_key;
};
RawKey ReadRawKey(const std::string& pem_path) {
  RawKey raw;
  FILE* file = std::fopen(pem_path.c_str(), "r");
  if (!file) return raw;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) return raw;
  unsigned char bytes[32];
  size_t size = sizeof bytes;
  if (EVP_PKEY_get_raw_public_key(key, bytes, &size) == 1)
    raw.public_key.assign(reinterpret_cast<char*>(bytes), size);
  size = sizeof bytes;
  if (EVP_PKEY_get_raw_private_key(key, bytes, &size) == 1)
    raw.private_key.assign(reinterpret_cast<char*>(bytes), size);
  EVP_PKEY_free(key);
  return raw;
}

// Ed25519 over DSSE's pre-authentication encoding, checked by OpenSSL alone.
bool VerifiesWith(const std::string& raw_public_key, const std::string& type,
                  const std::string& payload, const std::string& signature) {
  const std::string signed_bytes = "DSSEv1 " + std::to_string(type.size()) + " " + type + " " +
                                   std::to_string(payload.size()) + " " + payload;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw_public_key.data()),
      raw_public_key.size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(),
                       reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970; -1 for any other text.
int64_t Rfc3339Seconds(const std::string& text) {
  std::tm tm{};
  char zone = 0;
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
      zone != 'Z')
    return -1;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

// The line of output that starts with prefix, without its line feed; "" when there is none.
std::string LineStarting(const std::string& output, const std::string& prefix) {
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, prefix.size(), prefix) == 0) return output.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

class SignedPublishTest : public PublishTest {
 protected:
  void SetUp() override {
    PublishTest::SetUp();
    key_ = root_.Join("release-key.pem");
    ASSERT_EQ(0, MakeKey(key_, {"-algorithm", "ed25519"}));
  }

  static int MakeKey(const std::string& path, std::vector<std::string> args) {
    std::vector<std::string> argv = {"openssl", "genpkey", "-out", path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    return RunProcessCapture(argv, output);
  }

  // Publishes signed with key_ (plus extra); the exit status, and all it printed in output.
  int PublishSigned(std::vector<std::string> extra, std::string& output) {
    std::vector<std::string> argv = {kPublish,   "--product",  product_, "--out",
                                     out_,       "--base-url", kBase,    "--sign-key", key_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProcessCapture(WithReleaseVersion(argv), output);
  }

  // The envelope beside the list, with its payload decoded.
  Json::Value Envelope(const std::string& list = "update.xml") {
    return ParseJson(ReadFile(out_ + "/" + list + ".sig"));
  }
  Json::Value Payload(const std::string& list = "update.xml") {
    return ParseJson(Unbase64(Envelope(list)["payload"].asString()));
  }

  std::string key_;
};

// The envelope is DSSE over the release payload, its signature verifies with the printed key,
// and the payload names the list as written, the version offered and the expiry asked for.
TEST_F(SignedPublishTest, EnvelopeVerifiesWithThePrintedKeyAndNamesTheList) {
  std::string output;
  const int64_t before = std::time(nullptr);
  ASSERT_EQ(0, PublishSigned({"--release-version", "1821", "--expires-days", "7"}, output))
      << output;
  const int64_t after = std::time(nullptr);
  const std::string line = LineStarting(output, "ReleaseKeys=");
  ASSERT_FALSE(line.empty()) << output;
  const std::string printed_key = Unbase64(line.substr(std::string("ReleaseKeys=").size()));
  EXPECT_EQ(ReadRawKey(key_).public_key, printed_key);

  const Json::Value envelope = Envelope();
  ASSERT_TRUE(envelope.isObject()) << ReadFile(out_ + "/update.xml.sig");
  const std::string type = envelope["payloadType"].asString();
  EXPECT_EQ("application/vnd.vela.release+json", type);
  const std::string payload = Unbase64(envelope["payload"].asString());
  ASSERT_EQ(1u, envelope["signatures"].size());
  const Json::Value& signature = envelope["signatures"][0];
  EXPECT_EQ(Sha256Hex(printed_key), signature["keyid"].asString());
  const std::string sig = Unbase64(signature["sig"].asString());
  EXPECT_TRUE(VerifiesWith(printed_key, type, payload, sig));
  EXPECT_FALSE(VerifiesWith(printed_key, type, payload + " ", sig));  // the check can fail

  const Json::Value claims = ParseJson(payload);
  EXPECT_EQ(Sha256Hex(ReadFile(out_ + "/update.xml")), claims["list_sha256"].asString());
  EXPECT_TRUE(claims["version"].isIntegral());
  EXPECT_EQ(1821, claims["version"].asInt64());
  EXPECT_EQ(1, claims["serial"].asInt64());
  const int64_t expires = Rfc3339Seconds(claims["expires"].asString());
  EXPECT_GE(expires, before + 7 * 86400) << claims["expires"].asString();
  EXPECT_LE(expires, after + 7 * 86400) << claims["expires"].asString();
}

TEST_F(SignedPublishTest, PrintPublicKeyGivesTheSettingsLineAlone) {
  std::string output;
  ASSERT_EQ(0, RunProcessCapture({kPublish, "--print-public-key", key_}, output));
  EXPECT_EQ("ReleaseKeys=" + vela_test::Base64(ReadRawKey(key_).public_key) + "\n", output);
  EXPECT_EQ(2, RunProcessCapture(
                   {kPublish, "--print-public-key", key_, "--product", product_, "--out", out_},
                   output));
  EXPECT_FALSE(fs::exists(out_));
}

// Each signed publication into one folder takes the next serial; --serial sets it, and the
// folder goes on from there. A new folder starts again at 1.
TEST_F(SignedPublishTest, SerialGrowsByOnePerPublicationAndTheFlagWins) {
  struct Step {
    std::vector<std::string> args;
    bool new_folder;
    int64_t serial;
  } steps[] = {
      {{}, false, 1},
      {{}, false, 2},
      {{"--serial", "10"}, false, 10},
      {{}, false, 11},
      {{"--serial", "5"}, false, 5},
      {{}, true, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.serial);
    if (step.new_folder) fs::remove_all(out_);
    std::string output;
    ASSERT_EQ(0, PublishSigned(step.args, output)) << output;
    EXPECT_EQ(step.serial, Payload()["serial"].asInt64());
    EXPECT_EQ(std::to_string(step.serial) + "\n", ReadFile(out_ + "/release.serial"));
  }
}

// A kept serial that is no number stops the publication: starting again at 1 would publish a
// release that every installation refuses.
TEST_F(SignedPublishTest, DamagedSerialFileStopsThePublication) {
  for (const char* text : {"", "seven\n", "-3\n", "9007199254740992\n"}) {
    SCOPED_TRACE(text);
    WriteFile(out_ + "/release.serial", text);
    fs::remove(out_ + "/update.xml.sig");
    std::string output;
    EXPECT_EQ(1, PublishSigned({}, output)) << output;
    EXPECT_FALSE(fs::exists(out_ + "/update.xml.sig"));
    EXPECT_EQ(text, ReadFile(out_ + "/release.serial"));
  }
}

// Only an Ed25519 private key signs; anything else is refused before a file is written.
TEST_F(SignedPublishTest, KeyThatIsNoEd25519PrivateKeyIsRefused) {
  const std::string rsa = root_.Join("rsa.pem"), ec = root_.Join("ec.pem");
  const std::string locked = root_.Join("locked.pem"), pub = root_.Join("public.pem");
  ASSERT_EQ(0, MakeKey(rsa, {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"}));
  ASSERT_EQ(0, MakeKey(ec, {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
  ASSERT_EQ(0, MakeKey(locked, {"-algorithm", "ed25519", "-aes256", "-pass", "pass:secret"}));
  std::string output;
  ASSERT_EQ(0, RunProcessCapture({"openssl", "pkey", "-in", key_, "-pubout", "-out", pub}, output));
  const std::string pem = ReadFile(key_);
  WriteFile(root_.Join("garbage.pem"), "-----BEGIN PRIVATE KEY-----\n%%%%\n");
  WriteFile(root_.Join("empty.pem"), "");
  WriteFile(root_.Join("huge.pem"), pem + std::string(64 * 1024, '\n'));
  const std::string cases[] = {rsa, ec, locked, pub, root_.Join("garbage.pem"),
                               root_.Join("empty.pem"), root_.Join("huge.pem"),
                               root_.Join("missing.pem"), root_.path()};
  for (const std::string& key : cases) {
    SCOPED_TRACE(key);
    key_ = key;
    EXPECT_EQ(2, PublishSigned({}, output)) << output;
    EXPECT_NE(std::string::npos, output.find("vela-publish: ")) << output;
    EXPECT_EQ(std::string::npos, output.find("ReleaseKeys=")) << output;
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_EQ(2, RunProcessCapture({kPublish, "--print-public-key", key}, output)) << output;
  }
}

// The private key reaches no file of the release and nothing printed, and a key that would be
// published (a source file, a link to it among them, a skin, a file of the served folder) stops
// the publication.
TEST_F(SignedPublishTest, PrivateKeyStaysOutOfTheRelease) {
  const RawKey raw = ReadRawKey(key_);
  ASSERT_EQ(32u, raw.private_key.size());
  const std::string pem = ReadFile(key_);
  const std::string pem_body = pem.substr(pem.find('\n') + 1, 40);
  const std::string secrets[] = {raw.private_key, vela_test::Base64(raw.private_key), pem_body};
  const auto expect_no_secret = [&](const std::string& where, const std::string& text) {
    for (const std::string& secret : secrets)
      EXPECT_EQ(std::string::npos, text.find(secret)) << where;
  };
  std::string output;
  ASSERT_EQ(0, PublishSigned({}, output)) << output;
  expect_no_secret("output", output);
  for (const auto& file : FolderFiles(out_)) expect_no_secret(file.first, file.second);

  struct Case {
    const char* name;
    std::string key_path;            // where the key lies for this case
    std::vector<std::string> extra;  // more arguments
  } cases[] = {
      {"in the product folder", product_ + "/release-key.pem", {}},
      {"in the external-component folder", third_party_ + "/keys/k.pem",
       {"--third-party", third_party_}},
      {"in the release folder", out_ + "/k.pem", {}},
      {"as the update skin", root_.Join("skin.pem"), {"--skin-update", root_.Join("skin.pem")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    WriteFile(c.key_path, pem);
    key_ = c.key_path;
    EXPECT_EQ(1, PublishSigned(c.extra, output)) << output;
    expect_no_secret("output", output);
    EXPECT_FALSE(fs::exists(out_ + "/update.xml"));
    fs::remove(c.key_path);
  }
  // A link to the key among the product files is the key too.
  fs::remove_all(out_);
  key_ = root_.Join("release-key.pem");
  fs::create_symlink(key_, product_ + "/key-link.pem");
  EXPECT_EQ(1, PublishSigned({}, output)) << output;
  EXPECT_FALSE(fs::exists(out_ + "/update.xml"));
}

// A list named by its URL below the base is written there, its signature beside it.
TEST_F(SignedPublishTest, SignatureLiesBesideTheListWhereverItsUrlPutsIt) {
  struct Case {
    std::string list_url;
    std::string list;  // where the list lies in the release folder
  } cases[] = {
      {"", "update.xml"},
      {std::string(kBase) + "update.xml", "update.xml"},
      {std::string(kBase) + "list.xml", "list.xml"},
      {std::string(kBase) + "lists/r1821.xml", "lists/r1821.xml"},
      // a place among the release's own files
      {std::string(kBase) + "files/product/velagc.exe.xml", "update.xml"},
      {std::string(kBase) + "../up.xml", "update.xml"},
      {"http://elsewhere.test/l.xml", "update.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list_url);
    fs::remove_all(out_);
    std::vector<std::string> args;
    if (!c.list_url.empty()) args = {"--list-url", c.list_url};
    std::string output;
    ASSERT_EQ(0, PublishSigned(args, output)) << output;
    const std::string list = ReadFile(out_ + "/" + c.list);
    ASSERT_NE(std::string::npos, list.find("<UpdateList>"));
    EXPECT_EQ(Sha256Hex(list), Payload(c.list)["list_sha256"].asString());
    EXPECT_EQ(c.list == "update.xml" ? 1u : 0u, fs::exists(out_ + "/update.xml") ? 1u : 0u);
    const std::string meta =
        ParseJson(ReadFile(out_ + "/version.json"))["retData"]["metaXml"].asString();
    EXPECT_EQ(c.list_url.empty() ? std::string(kBase) + "update.xml" : c.list_url, meta);
    // A list that is not where its URL says is named in a warning.
    EXPECT_EQ(meta != std::string(kBase) + c.list, output.find("warning") != std::string::npos)
        << output;
  }
}

// Without a key nothing of the signing is written, and its flags are refused.
TEST_F(PublishTest, UnsignedReleaseHasNoSignatureNorSerial) {
  ASSERT_EQ(0, Publish({}));
  EXPECT_TRUE(fs::exists(out_ + "/update.xml"));
  EXPECT_FALSE(fs::exists(out_ + "/update.xml.sig"));
  EXPECT_FALSE(fs::exists(out_ + "/release.serial"));
  EXPECT_EQ(2, Publish({"--serial", "3"}));
  EXPECT_EQ(2, Publish({"--expires-days", "3"}));
}

// ---- the published release through the stand-in ----

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string Get(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return code == CURLE_OK ? body : "(failed)";
}

TEST_F(PublishTest, StandInServesEveryListedEntry) {
  ASSERT_EQ(0, Publish({"--third-party", third_party_}));
  ServiceProcess service;
  ASSERT_TRUE(service.Start(out_));
  const std::string list = Get(service.http_base() + "update.xml");
  TiXmlDocument doc;
  doc.Parse(list.c_str());
  ASSERT_FALSE(doc.Error()) << list;
  std::vector<Entry> entries = Section(doc, "ZipFiles");
  for (const Entry& e : Section(doc, "Product")) entries.push_back(e);
  ASSERT_EQ(8u, entries.size());
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.n);
    ASSERT_EQ(0u, e.url.rfind(service.http_base(), 0));
    const std::string body = Get(e.url);
    EXPECT_EQ(e.l, std::to_string(body.size()));
    EXPECT_EQ(e.m, Md5HexLower(body));
  }
}

}  // namespace
