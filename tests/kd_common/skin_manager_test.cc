// Channel branding: the service's answer, the skin packages (served by the service stand-in),
// the logo copy, the desktop shortcut and the tray name, in a temp installation and home.
#include "kd_common/skin_manager.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "kd_common/build_settings.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/os/desktop_entry.h"
#include "kd_common/os/program_search.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "launcher_core/zip_extractor.h"
#include "support/channel_answer.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace fs = std::filesystem;
using kd_common::ansi_to_wide;
using kd_common::wide_to_utf8;
using vela_test::ChannelAnswerJson;

namespace {

// The name handed to InitChannel as the fallback. kDefaultLink is the same text with ".desktop"
// added, so the two must change together: tests find the shortcut made from this name under that
// file name.
const std::wstring kDefaultName = L"Vela游戏中心";
const std::string kDefaultLink = "Vela游戏中心.desktop";
// No file is made at this path. The shortcut tests compare it only as text: Exec= must carry it
// whole and Path= its folder, /opt/vela.
constexpr char kTarget[] = "/opt/vela/velalauncher.exe";
// An object store's error body. SetUp places it among the served files, so a download of it brings
// back a body and only the content shows that the package is missing.
constexpr char kMissingKeyBody[] =
    "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>";

// The unpacking function every SkinManager here is given. A new extractor for each call keeps the
// entry_too_large flag of one archive from being read for the next, and the flag is consulted only
// after a failure, to tell an oversized entry from an unreadable archive.
LogoExtraction Unzip(const std::wstring& archive, const std::wstring& text,
                     const std::wstring& dest, uint64_t entry_limit) {
  ZipExtractor extractor;
  extractor.SetEntryLimit(entry_limit);
  if (extractor.UnzipMatching(archive, text, dest)) return LogoExtraction::kDone;
  return extractor.entry_too_large() ? LogoExtraction::kTooLarge : LogoExtraction::kUnreadable;
}

// Returns the bytes of the archive just written, so a test can compute the digest the answer must
// name and later compare the stored package byte for byte.
std::string Zip(const std::string& path, const std::vector<vela_test::ZipMember>& members) {
  EXPECT_TRUE(vela_test::WriteZip(path, members));
  return vela_test::ReadFile(path);
}

// Builds the JSON that InitChannel parses. busi_type decides where the channel configuration lies,
// and product_type "1" is the value for which the shortcut and tray steps do nothing.
std::string Request(const std::string& channel, const std::string& product_type = "0") {
  Json::Value request(Json::objectValue);
  request["version"] = 1820;
  request["channel_name"] = channel;
  request["busi_type"] = kd_common::build_settings::kBusiType;
  request["req_channel"] = 3;
  request["app_id"] = kd_common::build_settings::kAppId;
  request["product_type"] = product_type;
  return Json::writeString(Json::StreamWriterBuilder(), request);
}

// An installation (inst/), a home with its desktop, and a service stand-in serving skins/.
class Branding : public ::testing::Test {
 protected:
  // The home variables are set before a test creates its first SkinManager, so shortcuts and menu
  // entries land in the temp folder and not in the home of whoever runs the tests.
  void SetUp() override {
    vela_test::EnableTestLog();
    // getenv may return null, from which no std::string can be built. The value is copied at once
    // because a later setenv can invalidate the pointer, and it is saved ahead of the ASSERT below
    // because TearDown runs even when SetUp fails.
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    setenv("HOME", temp_.Join("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", temp_.Join("home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", temp_.Join("home/.local/share").c_str(), 1);
    fs::create_directories(Inst("config"));
    fs::create_directories(temp_.Join("release/skins"));
    // Not a real icon; the tests only compare these bytes.
    logo_ = "logo bytes of the channel";
    // The update package carries a logo and the installer package below does not. Tests that store
    // both therefore cover both ways through the logo step: unpacking a new logo.ico, and copying
    // the one already there.
    update_zip_ = Zip(temp_.Join("release/skins/update.zip"),
                      {{"logo.ico", logo_}, {"skin.xml", "<Window/>"}});
    install_zip_ = Zip(temp_.Join("release/skins/install.zip"), {{"img/bg.png", "png"}});
    vela_test::WriteFile(temp_.Join("release/skins/missing.xml"), kMissingKeyBody);
    // Tests may still add files to release/ after this start, as the oversized packages do, and
    // they are served too. A failure here is fatal, so the test body is not run without a service.
    ASSERT_TRUE(service_.Start(temp_.Join("release"), {"--request-log", RequestLog()}));
  }

  // The environment belongs to the whole process, so a PATH narrowed by UsePath would otherwise
  // reach the tests that run next.
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  std::string Inst(const std::string& relative) const { return temp_.Join("inst/" + relative); }
  // Menu entries carry the prefix "velalauncher-" in front of the shortcut's file name; callers
  // pass the full name, prefix included.
  std::string Menu(const std::string& file) const {
    return temp_.Join("home/.local/share/applications/" + file);
  }
  // PATH for the tools the shortcut step runs: only the given folder.
  void UsePath(const std::string& folder) { setenv("PATH", folder.c_str(), 1); }
  // No test creates this folder, so with it as PATH no tool can be found.
  std::string dir_for_tools() const { return temp_.Join("no-tools"); }
  // Tells a file that was left alone from one replaced by an identical file, which a comparison of
  // contents cannot do. Gives 0 when there is no such file.
  static uint64_t Inode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  std::string Desktop(const std::string& file) const { return temp_.Join("home/Desktop/" + file); }
  std::string RequestLog() const { return temp_.Join("requests.log"); }
  // The base address must end in a slash, as the folder is appended without one.
  std::string Url(const std::string& file) const { return service_.http_base() + "skins/" + file; }
  int Requests(const std::string& path) const {
    std::istringstream lines(vela_test::ReadFile(RequestLog()));
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"path\":\"" + path + "\"") != std::string::npos) ++count;
    return count;
  }

  // Points the process's service settings at the stand-in, which answers the channel request
  // with release/channel.json.
  void UseServiceForChannelRequests(const std::string& answer) {
    // The answer and settings.ini must be on disk before Load at the end reads the settings. Load
    // is given the launcher's path in the temp installation, beside which the settings lie; the
    // executable itself is not needed.
    vela_test::WriteFile(temp_.Join("release/channel.json"), answer);
    std::string settings = "[Service]\n";
    for (int i = 0; i < 5; ++i)
      settings += "ApiBase" + std::to_string(i) + "=" + service_.http_base() + "\n";
    vela_test::WriteFile(Inst("settings.ini"), settings);
    kd_common::ServiceEnvironment::Instance().Load("0", ansi_to_wide(Inst("velalauncher.exe")));
  }
  // How many bytes the log files hold.
  static size_t LogBytes() {
    // The log folder holds the output of other tests as well, so only the difference between two
    // calls means anything.
    const std::string dir = vela_test::EnableTestLog();
    size_t bytes = 0;
    for (const std::string& name : vela_test::ListFilesBelow(dir))
      bytes += vela_test::ReadFile(dir + "/" + name).size();
    return bytes;
  }
  // What a desktop folder holds: every file below it with its bytes.
  std::map<std::string, std::string> Files(const std::string& dir) const {
    // Keys are paths relative to the folder. Comparing two such maps reveals a file added, removed
    // or changed, but not a new empty folder.
    std::map<std::string, std::string> files;
    for (const std::string& name : vela_test::ListFilesBelow(dir))
      files[name] = vela_test::ReadFile(dir + "/" + name);
    return files;
  }

  // Each call acts as a new start of the launcher on the same installation: a new manager knows
  // nothing of the previous one except what that one left in files. It has been through
  // InitChannel, so res/ exists and ParseData can follow directly.
  std::unique_ptr<SkinManager> Manager(const std::string& product_type = "0") {
    auto skin = std::make_unique<SkinManager>(Unzip, ansi_to_wide(temp_.Join("inst")),
                                              ansi_to_wide(kTarget));
    skin->InitChannel(Request("360_4tarn", product_type), kDefaultName);
    return skin;
  }

  std::wstring Profile(const std::string& file, const wchar_t* section) const {
    return kd_common::profile_read_string(ansi_to_wide(Inst(file)), section, L"name", L"<none>",
                                          256);
  }
  // The file name alone, as config.ini records it, or an empty string when nothing is recorded.
  // The file may be gone while the record stays.
  std::string RecordedLogo() const {
    return kd_common::wide_to_ansi(kd_common::profile_read_string(
        ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo", L"", 256));
  }
  // The random-named logo copies in res/.
  std::vector<std::string> LogoCopies() const {
    // Needs res/ to exist, since directory_iterator throws on a missing folder; InitChannel
    // creates it. The order of the result is unspecified, which does not matter while the tests
    // expect one copy at most.
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(Inst("res"))) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".ico" && name != "logo.ico") copies.push_back(name);
    }
    return copies;
  }

  // Declared ahead of service_, so it is destroyed after it: the served folder outlives the object
  // that serves from it.
  vela_test::TempDir temp_;
  vela_test::ServiceProcess service_;
  std::string logo_, update_zip_, install_zip_;
  std::string saved_path_;
};

TEST_F(Branding, InitChannelSetsThePathsAndCreatesTheResourceFolder) {
  auto skin = Manager();
  EXPECT_TRUE(fs::is_directory(Inst("res")));
  EXPECT_EQ(skin->channel_config_path(), ansi_to_wide(Inst("channelconfig.cfg")));
  EXPECT_EQ(skin->config_path(), ansi_to_wide(Inst("config/config.ini")));

  // The second product keeps its channel configuration below resources/.
  SkinManager second(Unzip, ansi_to_wide(temp_.Join("inst")), ansi_to_wide(kTarget));
  // Parses the usual request and replaces only the product, so the different path can come from
  // nothing else. The upper-cased value shows that the product is recognised regardless of case.
  Json::Value request;
  std::istringstream(Request("c")) >> request;
  request["busi_type"] = kd_common::to_upper(kd_common::build_settings::kProduct2BusiType);
  second.InitChannel(Json::writeString(Json::StreamWriterBuilder(), request), kDefaultName);
  EXPECT_EQ(second.channel_config_path(), ansi_to_wide(Inst("resources/channelconfig.cfg")));

  // A request that cannot be parsed leaves the path empty instead of falling back to the first
  // product's.
  SkinManager unparsed(Unzip, ansi_to_wide(temp_.Join("inst")), ansi_to_wide(kTarget));
  unparsed.InitChannel("not json", kDefaultName);
  EXPECT_EQ(unparsed.channel_config_path(), L"");
}

TEST_F(Branding, TheChannelNameIsPercentEncodedInTheRequest) {
  SkinManager skin(Unzip, ansi_to_wide(temp_.Join("inst")), ansi_to_wide(kTarget));
  // Every kind of character that could break the query is in this name: the space becomes %20, &
  // %26, = %3D, / %2F, and 游 its three UTF-8 bytes, %E6%B8%B8.
  skin.InitChannel(Request("my chan&x=1/游"), kDefaultName);
  const std::string url = skin.ChannelRequestUrl();
  const std::string expected_query = "?packageName=my%20chan%26x%3D1%2F%E6%B8%B8";
  // The sizes are unsigned, so for a shorter URL the subtraction below would wrap around and
  // substr would throw; the ASSERT ends the test first.
  ASSERT_GE(url.size(), expected_query.size());
  EXPECT_EQ(url.substr(url.size() - expected_query.size()), expected_query);
  EXPECT_EQ(url.substr(0, url.size() - expected_query.size()),
            kd_common::ServiceEnvironment::Instance().GetChannelPackageConfUrl());
}

// ParseData's result tells whether the answer was accepted, not whether it offers a package. The
// last case returns true and still removes the stored packages and logos, just as the rejected
// answers do.
TEST_F(Branding, AnswersThatOfferNoPackageRevertTheBranding) {
  struct Case {
    const char* what;
    std::string response;
    bool accepted;
    const char* logged;  // an ERROR line the answer causes, or null
  };
  // ChannelAnswerJson takes its values in this order: update package URL and digest, installer
  // package URL and digest, shortcut name, tray name.
  const Case cases[] = {
      {"not JSON", "<html>", false, "parse data failed"},
      {"success false", "{\"success\":false,\"retData\":{}}", false, "ret failed"},
      {"success missing", "{\"retData\":{\"updateBagPath\":\"x\"}}", false, "ret failed"},
      {"retData null", "{\"success\":true,\"retData\":null}", false, nullptr},
      {"no package URL", ChannelAnswerJson({"", "", "", "", "A", "T"}), true, nullptr},
  };
  for (const Case& c : cases) {
    // Written anew for each case, because the case before has removed them.
    for (const char* file : {"res/skinex.zip", "res/skinun.zip", "res/logo.ico", "res/abcde.ico"})
      vela_test::WriteFile(Inst(file), "old");
    // The copy in res/ has a random name, so it is this record that ties abcde.ico to the
    // branding.
    kd_common::profile_write_string(ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo",
                                    L"abcde.ico");
    // Counts are compared as before and after, because the log already holds lines from earlier
    // cases and tests. Cases that expect no particular line skip the count, as there is no text to
    // search for.
    const int logged_before = c.logged ? vela_test::CountLogLines(c.logged) : 0;
    auto skin = Manager();
    EXPECT_EQ(skin->ParseData(c.response), c.accepted) << c.what;
    for (const char* file : {"res/skinex.zip", "res/skinun.zip", "res/logo.ico", "res/abcde.ico"})
      EXPECT_FALSE(fs::exists(Inst(file))) << c.what << ": " << file;
    // The recorded name stays; only the files go.
    EXPECT_EQ(RecordedLogo(), "abcde.ico") << c.what;
    if (c.logged) {
      EXPECT_EQ(vela_test::CountLogLines(c.logged), logged_before + 1) << c.what;
    }
  }
}

// Follows one start from the answer to the stored files, then a second start with the same
// packages. ParseData comes first, since the two download calls work from the URLs and digests it
// took from the answer.
TEST_F(Branding, PackagesAreStoredWithTheirLogoAndKeptWhileCurrent) {
  auto skin = Manager();
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson(
      {Url("update.zip"), vela_test::Md5Hex(update_zip_), Url("install.zip"),
       vela_test::Md5Hex(install_zip_), "A", "T"})));
  EXPECT_EQ(skin->shortcut_name(), L"A");
  EXPECT_EQ(skin->tray_name(), L"T");
  EXPECT_TRUE(skin->DownloadUpdateSkin());
  EXPECT_TRUE(skin->DownloadInstallSkin());
  EXPECT_EQ(vela_test::ReadFile(Inst("res/skinex.zip")), update_zip_);
  EXPECT_EQ(vela_test::ReadFile(Inst("res/skinun.zip")), install_zip_);
  EXPECT_EQ(vela_test::ReadFile(Inst("res/logo.ico")), logo_);
  // Both downloads went through the logo step, the second copying the logo.ico that the first had
  // unpacked. One copy remains because each new one replaces the one recorded before it.
  const std::vector<std::string> copies = LogoCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].size(), 9u);  // five characters and ".ico"
  EXPECT_EQ(RecordedLogo(), copies[0]);
  EXPECT_EQ(vela_test::ReadFile(Inst("res/" + copies[0])), logo_);
  EXPECT_EQ(skin->GetLogoPath(), ansi_to_wide(Inst("res/" + copies[0])));

  // Current packages (digests compared ignoring case) are neither fetched nor unpacked again.
  auto again = Manager();
  ASSERT_TRUE(again->ParseData(ChannelAnswerJson(
      {Url("update.zip"), kd_common::to_lower(vela_test::Md5Hex(update_zip_)), Url("install.zip"),
       vela_test::Md5Hex(install_zip_), "A", "T"})));
  EXPECT_TRUE(again->DownloadUpdateSkin());
  EXPECT_TRUE(again->DownloadInstallSkin());
  // Still the single request of the first round.
  EXPECT_EQ(Requests("/skins/update.zip"), 1);
  EXPECT_EQ(Requests("/skins/install.zip"), 1);
  // An unpacking gives the copy a new random name, so an unchanged name shows that the logo step
  // was not run again.
  EXPECT_EQ(LogoCopies(), copies);
}

TEST_F(Branding, AMissingObjectAnswerLeavesTheUpdatePackageButNotTheInstallerPackage) {
  vela_test::WriteFile(Inst("res/skinex.zip"), update_zip_);
  vela_test::WriteFile(Inst("res/logo.ico"), logo_);
  // Both counts are taken before the downloads, so that the later comparisons see only the lines
  // this test adds.
  const int recv_errors = vela_test::CountLogLines("recv error[");
  const int unzip_errors = vela_test::CountLogLines("unzip logo error");
  auto skin = Manager();
  // The digest matches the error body, so checking the digest would let it through. The update
  // download can refuse it only by recognising the content.
  const std::string body_md5 = vela_test::Md5Hex(kMissingKeyBody);
  ASSERT_TRUE(skin->ParseData(
      ChannelAnswerJson({Url("missing.xml"), body_md5, Url("missing.xml"), body_md5, "", ""})));

  EXPECT_FALSE(skin->DownloadUpdateSkin());
  EXPECT_EQ(vela_test::ReadFile(Inst("res/skinex.zip")), update_zip_);
  EXPECT_EQ(vela_test::CountLogLines("recv error["), recv_errors + 1);

  // The installer package has no such test: the body is stored, and as it is no archive the
  // logo files go.
  EXPECT_TRUE(skin->DownloadInstallSkin());
  EXPECT_EQ(vela_test::ReadFile(Inst("res/skinun.zip")), kMissingKeyBody);
  EXPECT_EQ(vela_test::CountLogLines("unzip logo error"), unzip_errors + 1);
  EXPECT_FALSE(fs::exists(Inst("res/logo.ico")));
}

// The update package comes with a digest that does not match, the installer package with none. In
// both cases the download reports failure and the package file is left as it was: absent for the
// first, the previous one for the second.
TEST_F(Branding, APackageThatFailsItsDigestIsNotStored) {
  vela_test::WriteFile(Inst("res/skinun.zip"), "previous");
  auto skin = Manager();
  const std::string wrong = vela_test::Md5Hex("something else");
  ASSERT_TRUE(skin->ParseData(
      ChannelAnswerJson({Url("update.zip"), wrong, Url("install.zip"), "", "", ""})));
  EXPECT_FALSE(skin->DownloadUpdateSkin());
  EXPECT_FALSE(fs::exists(Inst("res/skinex.zip")));
  // No digest given: nothing to verify against, so nothing is stored either.
  EXPECT_FALSE(skin->DownloadInstallSkin());
  EXPECT_EQ(vela_test::ReadFile(Inst("res/skinun.zip")), "previous");
  EXPECT_TRUE(LogoCopies().empty());
}

TEST_F(Branding, APackageWhoseLogoIsPastTheBoundIsRefusedAndTheBuiltInSkinServes) {
  struct Case {
    const char* what;
    const char* file;  // the package, as the answer names it
    bool update;       // offered as the update package, else as the installer package
  };
  // One byte past the bound, 4194304 + 1 = 4194305, the smallest size that must be refused.
  const std::string huge(kMaxSkinFileBytes + 1, '\0');
  Zip(temp_.Join("release/skins/huge_logo.zip"),
      {{"layout/MainWnd.xml", "<Window/>"}, {"logo.ico", huge}});
  // A logo is matched inside a folder too, so the bound has to hold there as well.
  Zip(temp_.Join("release/skins/huge_nested_logo.zip"), {{"img/logo.ico", huge}});
  const Case cases[] = {
      {"update package", "huge_logo.zip", true},
      {"installer package", "huge_logo.zip", false},
      {"logo in a folder", "huge_nested_logo.zip", true},
  };
  for (const Case& c : cases) {
    // The previous branding, which the refused package replaces.
    for (const char* file : {"res/skinex.zip", "res/skinun.zip", "res/logo.ico", "res/abcde.ico"})
      vela_test::WriteFile(Inst(file), "old");
    kd_common::profile_write_string(ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo",
                                    L"abcde.ico");
    // Two lines are expected for each refusal, one about the package and one naming the entry.
    // Each must appear exactly once.
    const int refused = vela_test::CountLogLines("skin package refused, a logo is past 4194304");
    const int named = vela_test::CountLogLines("entry past the bound of 4194304 bytes: ");
    // The digest is the right one, so the package passes that check and is refused for the size of
    // its logo alone.
    const std::string md5 = vela_test::Md5Hex(vela_test::ReadFile(temp_.Join("release/skins/") +
                                                                  c.file));
    auto skin = Manager();
    ASSERT_TRUE(skin->ParseData(
        c.update ? ChannelAnswerJson({Url(c.file), md5, "", "", "A", "T"})
                 : ChannelAnswerJson({"", "", Url(c.file), md5, "A", "T"})));
    // Unlike a failed digest, this refusal also removes the previous package and logo files, so no
    // earlier branding is left to show.
    EXPECT_FALSE(c.update ? skin->DownloadUpdateSkin() : skin->DownloadInstallSkin()) << c.what;
    const char* package = c.update ? "res/skinex.zip" : "res/skinun.zip";
    EXPECT_FALSE(fs::exists(Inst(package))) << c.what;
    EXPECT_FALSE(fs::exists(Inst("res/logo.ico"))) << c.what;
    EXPECT_FALSE(fs::exists(Inst("res/abcde.ico"))) << c.what;
    // Nothing of the logo was written: res/ holds the old files only.
    uintmax_t bytes = 0;
    for (const std::string& name : vela_test::ListFilesBelow(Inst("res")))
      bytes += fs::file_size(Inst("res/" + name));
    EXPECT_LT(bytes, 64u) << c.what;
    EXPECT_EQ(vela_test::CountLogLines("skin package refused, a logo is past 4194304"),
              refused + 1)
        << c.what;
    EXPECT_EQ(vela_test::CountLogLines("entry past the bound of 4194304 bytes: "), named + 1)
        << c.what;
  }
}

TEST_F(Branding, ALogoLeftPastTheBoundIsNotCopied) {
  // An earlier release unpacked logos whole; the next package without a logo copies the one
  // there only when it is within the bound.
  auto skin = Manager();
  // Again 4194305 bytes, this time already on disk. The package below has no logo, so the
  // extractor's limit does not come into play and the copying step must check the size itself.
  vela_test::WriteFile(Inst("res/logo.ico"), std::string(kMaxSkinFileBytes + 1, 'x'));
  Zip(Inst("res/plain.zip"), {{"skin.xml", "<Window/>"}});
  // The package is not at fault, so the call succeeds and the package stays; only the oversized
  // logo.ico is removed.
  EXPECT_TRUE(skin->ExtractLogo(ansi_to_wide(Inst("res/plain.zip"))));
  EXPECT_TRUE(LogoCopies().empty());
  EXPECT_FALSE(fs::exists(Inst("res/logo.ico")));
  EXPECT_TRUE(fs::exists(Inst("res/plain.zip")));
}

TEST_F(Branding, ExtractionsLeaveExactlyOneRecordedLogoCopy) {
  auto skin = Manager();
  vela_test::WriteFile(Inst("res/skinex.zip"), update_zip_);
  EXPECT_TRUE(skin->ExtractLogo(ansi_to_wide(Inst("res/skinex.zip"))));
  // An older copy recorded under another name goes when the next one is made.
  const std::string first = RecordedLogo();
  // The file and its record are changed together, so the record still names the existing copy.
  // Without the write below it would point at a missing file.
  fs::rename(Inst("res/" + first), Inst("res/older.ico"));
  kd_common::profile_write_string(ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo",
                                  L"older.ico");
  EXPECT_TRUE(skin->ExtractLogo(ansi_to_wide(Inst("res/skinex.zip"))));
  // One comparison checks two things: there is a single copy, and it is the recorded one.
  EXPECT_EQ(LogoCopies(), std::vector<std::string>{RecordedLogo()});

  // A package without a logo still counts: the logo.ico there is copied anew.
  const std::string plain = Zip(Inst("res/plain.zip"), {{"skin.xml", "<Window/>"}});
  EXPECT_TRUE(skin->ExtractLogo(ansi_to_wide(Inst("res/plain.zip"))));
  EXPECT_EQ(LogoCopies().size(), 1u);
  EXPECT_EQ(vela_test::ReadFile(Inst("res/" + RecordedLogo())), logo_);
  // A missing package changes nothing.
  EXPECT_TRUE(skin->ExtractLogo(ansi_to_wide(Inst("res/none.zip"))));
  EXPECT_EQ(LogoCopies().size(), 1u);
}

TEST_F(Branding, ARecordedLogoNameThatIsNoPlainFileNameIsIgnored) {
  auto skin = Manager();
  // This is where "../outside.ico" leads when seen from res/, so a removal that followed the
  // recorded name would delete this file and the last check would fail.
  vela_test::WriteFile(temp_.Join("inst/outside.ico"), "keep");
  // A recorded name must be a bare file name. The empty one would stand for res/ itself, ".." for
  // the installation folder, and "a/b.ico" for a file in a subfolder.
  for (const wchar_t* name : {L"../outside.ico", L"", L"..", L"a/b.ico"}) {
    kd_common::profile_write_string(ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo",
                                    name);
    EXPECT_EQ(skin->GetLogoPath(), L"");
    skin->RemoveLogo();
  }
  EXPECT_TRUE(fs::exists(temp_.Join("inst/outside.ico")));
}

// Two signs make a desktop entry the launcher's own: an Exec that starts the target, or the
// X-Vela-Launcher mark. The first file has only the former and is overwritten, the second only the
// latter, with an Exec elsewhere, and is removed.
TEST_F(Branding, TheShortcutIsRenamedAfterTheChannel) {
  fs::create_directories(Desktop(""));
  // The launcher's own entries: one that starts it, one that carries the mark of ours.
  vela_test::WriteFile(Desktop("A.desktop"),
                       "[Desktop Entry]\nName=old\nExec=" + std::string(kTarget) + "\n");
  vela_test::WriteFile(Desktop(kDefaultLink),
                       "[Desktop Entry]\nName=default\nExec=/old/place/velalauncher.exe\n"
                       "X-Vela-Launcher=true\n");
  vela_test::WriteFile(Inst("res/skinex.zip"), update_zip_);
  auto skin = Manager();
  // Comes ahead of UpdateShortcut, which writes the path of the recorded logo copy into Icon=.
  skin->ExtractLogo(ansi_to_wide(Inst("res/skinex.zip")));
  // The package URL is there although nothing is downloaded: an answer without one reverts the
  // branding and would delete the logo that the shortcut is to show.
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "A", ""})));
  EXPECT_TRUE(skin->UpdateShortcut());

  const std::string link = vela_test::ReadFile(Desktop("A.desktop"));
  EXPECT_NE(link.find("Exec=" + std::string(kTarget) + "\n"), std::string::npos) << link;
  EXPECT_NE(link.find("Path=/opt/vela\n"), std::string::npos);
  // The description is the name: no comment repeats it.
  EXPECT_EQ(link.find("Comment="), std::string::npos);
  EXPECT_NE(link.find("Icon=" + Inst("res/" + RecordedLogo()) + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(Desktop(kDefaultLink)));
  EXPECT_EQ(Profile("channelconfig.cfg", L"shortcut"), L"A");

  // Without a name from the service the stored one stays; a new name leaves the old link.
  auto unnamed = Manager();
  unnamed->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "", ""}));
  unnamed->UpdateShortcut();
  EXPECT_EQ(Profile("channelconfig.cfg", L"shortcut"), L"A");
  // Going from A to B leaves A.desktop in place. Only the link under the default name is removed
  // when a channel name arrives.
  auto renamed = Manager();
  renamed->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "B", ""}));
  renamed->UpdateShortcut();
  EXPECT_TRUE(fs::exists(Desktop("A.desktop")));
  EXPECT_TRUE(fs::exists(Desktop("B.desktop")));
  EXPECT_EQ(Profile("channelconfig.cfg", L"shortcut"), L"B");
}

TEST_F(Branding, TheMenuEntryFollowsTheShortcutThroughARename) {
  // With no tool to be found on PATH, the test covers the entries alone, without a refresh of the
  // menu folder's cache.
  UsePath(dir_for_tools());
  auto unnamed = Manager();
  EXPECT_TRUE(unnamed->UpdateShortcut());
  EXPECT_EQ(vela_test::ReadFile(Menu("velalauncher-" + kDefaultLink)),
            vela_test::ReadFile(Desktop(kDefaultLink)));
  auto skin = Manager();
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "A", ""})));
  EXPECT_TRUE(skin->UpdateShortcut());
  EXPECT_EQ(vela_test::ReadFile(Menu("velalauncher-A.desktop")),
            vela_test::ReadFile(Desktop("A.desktop")));
  // The default name's entry goes with the first rename, as its desktop shortcut does.
  EXPECT_FALSE(vela_test::FileExists(Menu("velalauncher-" + kDefaultLink)));
  EXPECT_FALSE(vela_test::FileExists(Desktop(kDefaultLink)));
  // Taken before the second start with the name A. If that start rewrote the entry by replacing
  // the file, the number would differ although the text is the same.
  const uint64_t first = Inode(Menu("velalauncher-A.desktop"));

  // The same name again: the entry is left as it is.
  auto again = Manager();
  again->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "A", ""}));
  again->UpdateShortcut();
  EXPECT_EQ(Inode(Menu("velalauncher-A.desktop")), first);

  // A rename: the new entry is made, ours of the old name removed; the desktop keeps both.
  auto renamed = Manager();
  renamed->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "B", ""}));
  renamed->UpdateShortcut();
  EXPECT_EQ(vela_test::ReadFile(Menu("velalauncher-B.desktop")),
            vela_test::ReadFile(Desktop("B.desktop")));
  EXPECT_FALSE(vela_test::FileExists(Menu("velalauncher-A.desktop")));
  EXPECT_TRUE(vela_test::FileExists(Desktop("A.desktop")));
}

TEST_F(Branding, MenuEntriesThatAreNotOursStayThroughARename) {
  // Neither sign of the launcher's own entries is here: Exec names another program and the mark is
  // absent.
  const std::string theirs = "[Desktop Entry]\nType=Application\nName=B\nExec=other\n";
  ASSERT_TRUE(vela_test::WriteFile(Menu("velalauncher-A.desktop"), theirs));
  ASSERT_TRUE(vela_test::WriteFile(Menu("velalauncher-B.desktop"), theirs));
  // A stored name A makes the B below a rename. That touches both foreign files, one to be removed
  // and one to be written, hence the two log lines expected further down.
  kd_common::profile_write_string(ansi_to_wide(Inst("channelconfig.cfg")), L"shortcut", L"name",
                                  L"A");
  const int left_before = vela_test::CountLogLines("desktop entry not ours, left[");
  auto skin = Manager();
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "B", ""})));
  EXPECT_TRUE(skin->UpdateShortcut());
  EXPECT_EQ(vela_test::ReadFile(Menu("velalauncher-A.desktop")), theirs);
  EXPECT_EQ(vela_test::ReadFile(Menu("velalauncher-B.desktop")), theirs);
  EXPECT_EQ(vela_test::CountLogLines("desktop entry not ours, left["), left_before + 2);
  EXPECT_TRUE(vela_test::FileExists(Desktop("B.desktop")));
}

// Three starts with the names A, A and B change the menu folder twice: A is made, then left alone,
// then replaced by B. The tool therefore runs 1 + 0 + 1 = 2 times, and if it fails, each run logs
// one warning while UpdateShortcut still succeeds.
TEST_F(Branding, TheMenuFoldersCacheIsRefreshedOnlyWhenAnEntryChanged) {
  struct Case {
    const char* what;
    std::string script;  // the stand-in update-desktop-database; "" for none on PATH
    int runs;            // how often it ran over the three starts
    int warnings;        // lines logged about it
  };
  // $0 is the script's own path, so each run adds a line to a file beside it,
  // bin/update-desktop-database.runs, which is read back below.
  const Case cases[] = {
      {"absent", "", 0, 0},
      {"present", "echo run >> \"$0.runs\"", 2, 0},
      {"failing", "echo run >> \"$0.runs\"; exit 1", 2, 2},
  };
  for (const Case& c : cases) {
    // Without this, entries left by the case before could make the first start find nothing to
    // change, and its run would be missing from the count. Clearing bin/ likewise drops the old
    // script and its list of runs.
    fs::remove_all(temp_.Join("home/.local/share/applications"));
    fs::remove_all(temp_.Join("bin"));
    if (!c.script.empty()) {
      ASSERT_TRUE(vela_test::WriteFile(temp_.Join("bin/update-desktop-database"),
                                       "#!/bin/sh\n" + c.script + "\n", 0755));
    }
    // The scripts work with this narrow PATH because /bin/sh is named by its full path and echo
    // and exit are built into the shell.
    UsePath(temp_.Join("bin"));
    const int warned = vela_test::CountLogLines("desktop database not refreshed[failed][");
    // Made, left as it is, renamed.
    for (const char* name : {"A", "A", "B"}) {
      auto skin = Manager();
      ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", name, ""})));
      EXPECT_TRUE(skin->UpdateShortcut());
      EXPECT_TRUE(vela_test::FileExists(Menu(std::string("velalauncher-") + name + ".desktop")))
          << c.what;
    }
    const std::string runs = vela_test::ReadFile(temp_.Join("bin/update-desktop-database.runs"));
    EXPECT_EQ(static_cast<int>(std::count(runs.begin(), runs.end(), '\n')), c.runs) << c.what;
    EXPECT_EQ(vela_test::CountLogLines("desktop database not refreshed[failed][") - warned,
              c.warnings)
        << c.what;
  }
}

TEST_F(Branding, TheRealToolRefreshesTheMenuFolder) {
  // SetUp leaves PATH alone, so the search sees the machine's own tools. A machine without this
  // one skips the test instead of failing it.
  if (kd_common::os::find_program("update-desktop-database").empty())
    GTEST_SKIP() << "update-desktop-database is not installed (package desktop-file-utils)";
  auto skin = Manager();
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "A", ""})));
  // The search text stops before the reason in the second bracket, so a warning for any reason
  // would be counted.
  const int warned = vela_test::CountLogLines("desktop database not refreshed[");
  EXPECT_TRUE(skin->UpdateShortcut());
  // The cache file that update-desktop-database writes into the folder it is run on; its presence
  // shows that the tool ran on the right folder.
  EXPECT_TRUE(vela_test::FileExists(Menu("mimeinfo.cache")));
  EXPECT_EQ(vela_test::CountLogLines("desktop database not refreshed["), warned);
}

// The channel's name leads to a file that belongs to another program, and the default name to a
// file that is no desktop entry at all. The first must not be overwritten nor the second removed,
// which makes two log lines.
TEST_F(Branding, EntriesThatAreNotTheLaunchersOwnAreLeftByteForByte) {
  fs::create_directories(Desktop(""));
  const std::string firefox =
      "[Desktop Entry]\nType=Application\nName=Firefox\nExec=firefox %u\nIcon=firefox\n";
  const std::string installer = "the user's own note, named like the product";
  vela_test::WriteFile(Desktop("firefox.desktop"), firefox);
  vela_test::WriteFile(Desktop(kDefaultLink), installer);
  const int left_before = vela_test::CountLogLines("desktop entry not ours, left[");
  auto skin = Manager();
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "firefox", ""})));
  EXPECT_TRUE(skin->UpdateShortcut());

  EXPECT_EQ(vela_test::ReadFile(Desktop("firefox.desktop")), firefox);
  EXPECT_EQ(vela_test::ReadFile(Desktop(kDefaultLink)), installer);
  EXPECT_EQ(vela_test::CountLogLines("desktop entry not ours, left["), left_before + 2);
  // The name is still the channel's, as the service gave it.
  EXPECT_EQ(Profile("channelconfig.cfg", L"shortcut"), L"firefox");
}

TEST_F(Branding, AShortcutNameWithAPathSeparatorIsRefused) {
  fs::create_directories(Desktop(""));
  // From the desktop folder, "../evil" leads to exactly this file, so a shortcut written through
  // that name would change it and show in the comparison.
  vela_test::WriteFile(temp_.Join("home/evil.desktop"), "the user's");
  const std::map<std::string, std::string> home_before = Files(temp_.Join("home"));
  // Taken before the first manager exists. The res/ folder it creates is empty and so does not
  // appear among the files, while a refused name stored in channelconfig.cfg would.
  const std::map<std::string, std::string> inst_before = Files(Inst(""));
  for (const char* name : {"../evil", "a/b", "..\\evil", "/tmp/vela-evil"}) {
    const int refused = vela_test::CountLogLines("shortcut name refused[");
    auto skin = Manager();
    ASSERT_TRUE(skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", name, ""})));
    // A refused name is no failure, but nothing replaces it either: no shortcut under the default
    // name, no menu entry and no stored name, as the two comparisons show.
    EXPECT_TRUE(skin->UpdateShortcut());
    EXPECT_EQ(Files(temp_.Join("home")), home_before) << name;
    EXPECT_EQ(Files(Inst("")), inst_before) << name;
    EXPECT_EQ(vela_test::CountLogLines("shortcut name refused["), refused + 1) << name;
  }
  EXPECT_FALSE(fs::exists("/tmp/vela-evil.desktop"));
}

// The number in the third bracket is matched literally, so it has to stay the same when the code
// around these log statements moves.
TEST_F(Branding, TheStatementsCarryTheirFixedSourceLines) {
  UseServiceForChannelRequests(ChannelAnswerJson({"", "", "", "", "", ""}));
  vela_test::WriteFile(Inst("res/broken.zip"), "no archive");
  struct Case {
    const char* line;
    std::function<void(SkinManager&)> act;
  };
  const Case cases[] = {
      {"[skin_manager.cpp][SkinManager::LoadSkin][70] LoadSkin recv[",
       [](SkinManager& skin) { skin.LoadSkin(); }},
      {"[skin_manager.cpp][SkinManager::ParseData][94] parse data failed",
       [](SkinManager& skin) { skin.ParseData("<html>"); }},
      {"[skin_manager.cpp][SkinManager::ParseData][99] ret failed",
       [](SkinManager& skin) { skin.ParseData("{\"success\":false}"); }},
      {"[skin_manager.cpp][SkinManager::DownloadUpdateSkin][144] recv error[",
       [this](SkinManager& skin) {
         // With no stored package and a digest that fits nothing, the download is attempted, which
         // it must be to reach the error body and its log line.
         skin.ParseData(ChannelAnswerJson({Url("missing.xml"), "00", "", "", "", ""}));
         skin.DownloadUpdateSkin();
       }},
      {"[skin_manager.cpp][SkinManager::ExtractLogo][290] unzip logo error",
       [this](SkinManager& skin) { skin.ExtractLogo(ansi_to_wide(Inst("res/broken.zip"))); }},
  };
  for (const Case& c : cases) {
    const int before = vela_test::CountLogLines(c.line);
    auto skin = Manager();
    c.act(*skin);
    EXPECT_EQ(vela_test::CountLogLines(c.line), before + 1) << c.line;
  }
}

TEST_F(Branding, PackagesAreFetchedOnlyOverHttpOrHttps) {
  const std::string local = temp_.Join("secret.zip");
  // The archive exists, is valid and its digest is given correctly, so the scheme of the URL is
  // the one thing left to refuse it for. The second URL repeats the test with the scheme in
  // capitals.
  const std::string secret = Zip(local, {{"logo.ico", "a file of this machine"}});
  auto skin = Manager();
  const std::string md5 = vela_test::Md5Hex(secret);
  ASSERT_TRUE(skin->ParseData(
      ChannelAnswerJson({"file://" + local, md5, "FILE://" + local, md5, "", ""})));
  EXPECT_FALSE(skin->DownloadUpdateSkin());
  EXPECT_FALSE(skin->DownloadInstallSkin());
  EXPECT_FALSE(fs::exists(Inst("res/skinex.zip")));
  EXPECT_FALSE(fs::exists(Inst("res/skinun.zip")));
  EXPECT_FALSE(fs::exists(Inst("res/logo.ico")));
}

TEST_F(Branding, AChannelAnswerOverItsBoundIsAFailedRequest) {
  std::string answer = ChannelAnswerJson({"", "", "", "", "Big", "T"});
  // Pads to 1048576 + 1 = 1048577 bytes. Spaces after the value keep the JSON valid, so the
  // missing names below come from the size and not from a parse error.
  answer.append((1 << 20) - answer.size() + 1, ' ');  // still JSON, one byte too many
  UseServiceForChannelRequests(answer);
  auto skin = Manager();
  // True even though the request failed; the failure shows only in the names, which stay empty
  // although the answer carried "Big" and "T".
  EXPECT_TRUE(skin->LoadSkin());
  EXPECT_EQ(skin->shortcut_name(), L"");
  EXPECT_EQ(skin->tray_name(), L"");
}

TEST_F(Branding, LoggedBodiesAreCut) {
  // Within the answer's bound, far over what a line may carry.
  const std::string mark = "LoggedBodiesAreCut";
  std::string answer = ChannelAnswerJson({"", "", "", "", mark, ""});
  answer.append(200000, ' ');
  UseServiceForChannelRequests(answer);
  auto skin = Manager();
  // Read after the manager is set up, so that whatever its start logs is not counted.
  size_t before = LogBytes();
  EXPECT_TRUE(skin->LoadSkin());
  // Only the logged text is cut: the name is taken from the full body, spaces and all.
  EXPECT_EQ(skin->shortcut_name(), ansi_to_wide(mark));
  // The growth must lie between 65536 and 67584 bytes: a body of some 200000 bytes cut at 64 KiB,
  // with less than 2 KiB left for the line's prefix and any other lines.
  EXPECT_GT(LogBytes() - before, 64u << 10);
  EXPECT_LT(LogBytes() - before, 66u << 10);

  // Still recognised as a missing object by its beginning, but long enough that the error line has
  // to be cut as well.
  const std::string missing = std::string(kMissingKeyBody) + std::string(200000, 'x');
  vela_test::WriteFile(temp_.Join("release/skins/big-missing.xml"), missing);
  ASSERT_TRUE(skin->ParseData(ChannelAnswerJson(
      {Url("big-missing.xml"), vela_test::Md5Hex("newer"), "", "", "", ""})));
  before = LogBytes();
  EXPECT_FALSE(skin->DownloadUpdateSkin());
  EXPECT_GT(LogBytes() - before, 64u << 10);
  EXPECT_LT(LogBytes() - before, 66u << 10);
}

TEST_F(Branding, WithoutAnyStoredNameTheShortcutTakesTheDefaultNameAndTheLaunchersIcon) {
  auto skin = Manager();
  // The record names a file that does not exist. Such a logo must not end up in Icon=, so the
  // shortcut takes the launcher's own icon.
  kd_common::profile_write_string(ansi_to_wide(Inst("config/config.ini")), L"skin", L"logo",
                                  L"gone.ico");
  EXPECT_TRUE(skin->UpdateShortcut());
  const std::string link = vela_test::ReadFile(Desktop(kDefaultLink));
  EXPECT_NE(link.find("Name=Vela游戏中心\n"), std::string::npos) << link;
  // No logo of the channel's: the launcher's own icon, as a link shows its program's.
  EXPECT_NE(link.find("\nIcon=velalauncher\n"), std::string::npos) << link;
  EXPECT_NE(link.find("\nStartupWMClass=velalauncher\n"), std::string::npos) << link;
  // The default name is also stored, just as a name from the service would be.
  EXPECT_EQ(Profile("channelconfig.cfg", L"shortcut"), kDefaultName);
}

// The tray differs from the shortcut here: with no name in the answer, the shortcut keeps the
// stored name, while the tray name is overwritten with the default.
TEST_F(Branding, TheTrayNameFallsBackToTheDefaultNameNotTheStoredOne) {
  kd_common::profile_write_string(ansi_to_wide(Inst("channelconfig.cfg")), L"tray", L"name",
                                  L"Stored");
  auto skin = Manager();
  skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "", ""}));
  EXPECT_TRUE(skin->UpdateTrayName());
  EXPECT_EQ(Profile("channelconfig.cfg", L"tray"), kDefaultName);
  // The same manager takes a second answer, and its tray name replaces the default that was just
  // stored.
  skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "", "托盘"}));
  skin->UpdateTrayName();
  EXPECT_EQ(Profile("channelconfig.cfg", L"tray"), L"托盘");
}

TEST_F(Branding, TheInternetCafeProductTouchesNeitherShortcutNorTrayName) {
  // Product type "1" makes both steps report success without doing anything. The answer carries
  // both names, so a missing channelconfig.cfg shows that they were passed over, not that there
  // was nothing to write.
  auto skin = Manager("1");
  skin->ParseData(ChannelAnswerJson({Url("update.zip"), "", "", "", "A", "T"}));
  EXPECT_TRUE(skin->UpdateShortcut());
  EXPECT_TRUE(skin->UpdateTrayName());
  EXPECT_FALSE(fs::exists(Inst("channelconfig.cfg")));
  EXPECT_FALSE(fs::exists(Desktop("A.desktop")));
}

}  // namespace
