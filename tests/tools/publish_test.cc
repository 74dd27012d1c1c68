// The release publisher: update list, packages, answers; and its release served by the stand-in.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

struct Entry {
  std::string n, m, url, l, tp;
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
    entries.push_back({ChildText(e, "N"), ChildText(e, "M"), ChildText(e, "URL"), ChildText(e, "L"),
                       ChildText(e, "TP")});
  }
  return entries;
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
    const int status = RunProcessCapture(argv, output);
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

// Every single-file entry names a source file, with its size, MD5 and a URL of its copy.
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
      {{"--base-url", kBase}, 1, 1, "", std::string(kBase) + "update.xml"},
      {{"--version", "1821", "--notes", "修复 & \"改进\""},
       1821,
       1,
       "修复 & \"改进\"",
       "@SERVICE@/update.xml"},
      {{"--version", "1900", "--silent", "--list-url", "http://x.test/l.xml"},
       1900,
       0,
       "",
       "http://x.test/l.xml"},
      {{"--no-list"}, 1, 1, "", ""},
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
  EXPECT_EQ(2, RunProcess({kPublish, "--out", out_}));
  EXPECT_EQ(2, Publish({"--package-only", "--files-only"}));
  EXPECT_EQ(2, Publish({"--version", "x"}));
  EXPECT_EQ(2, Publish({"--channel", "../up"}));
  EXPECT_EQ(1, RunProcess({kPublish, "--product", root_.Join("missing"), "--out", out_}));
  WriteFile(product_ + "/odd\\name.txt", "x");
  EXPECT_EQ(1, Publish({}));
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
