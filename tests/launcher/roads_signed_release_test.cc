// Signed releases end to end: with release keys in settings.ini, the launcher takes a release
// only when the signature file beside its list vouches for it. A refused list is one that cannot
// be read: nothing is fetched, and the client starts with the installed release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/release_signer.h"
#include "window_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;

constexpr int kReleaseVersion = 1900;

class SignedReleaseRoad : public RoadTest {
 protected:
  // The service runs, and settings.ini lists the keys (base64, comma-separated).
  void StartTrusting(const std::string& keys) {
    StartService();
    WriteFile(Inst("settings.ini"), ReadFile(Inst("settings.ini")) + "ReleaseKeys=" + keys + "\n");
  }

  // Version 1 installed; release 2 changes game.dat and adds data/level.dat, signed by key
  // with the publisher's own tool. The list names the service's real address: a signed list is
  // served byte for byte.
  void PublishSigned(const TestReleaseKey& key, const std::vector<std::string>& extra = {}) {
    WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
    WriteFile(Inst("game.dat"), "game data 1");
    const std::string product = temp_.Join("product");
    WriteFile(product + "/game.dat", "game data 2");
    WriteFile(product + "/data/level.dat", LevelData(4096));
    WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
    PublishProduct(key, extra);
  }
  void PublishProduct(const TestReleaseKey& key, const std::vector<std::string>& extra = {}) {
    const std::string pem = temp_.Join("release-key.pem");
    ASSERT_TRUE(key.WritePem(pem));
    std::vector<std::string> args = {"--product", temp_.Join("product"),
                                     "--release-version", std::to_string(kReleaseVersion),
                                     "--notes", "signed release",
                                     "--base-url", service_.http_base(),
                                     "--sign-key", pem};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Publish(temp_.Join("release"), args));
  }

  std::string List() const { return ReadFile(Release("update.xml")); }
  // Signs the list as it now lies in the release with key, replacing the signature file.
  void Resign(const TestReleaseKey& key, int64_t version, int64_t serial, int64_t expires) {
    WriteFile(Release("update.xml.sig"),
              key.Envelope(ReleasePayload(List(), version, serial, expires)));
  }

  // Requests for the release's files (anything but the service's answers, the list and its
  // signature file).
  size_t FileRequests() const {
    size_t count = 0;
    for (const std::string& line : Lines(ReadFile(RequestLog())))
      if (line.find("/files/") != std::string::npos || line.find("/packages/") != std::string::npos)
        ++count;
    return count;
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The start ends with the installed release's client and no window, nothing fetched, the
  // configuration as it was (the hot updates that an update would drop included), and one ERROR
  // line naming the reason.
  void ExpectRefused(const std::string& reason) {
    WriteFile(Inst("config/config.ini"),
              ReadFile(Inst("config/config.ini")) + "[hot_update]\ngame.dat=0123\n");
    const std::string config = ReadFile(Inst("config/config.ini"));
    EXPECT_EQ(RunLauncher(), 0);
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u) << LogText();
    EXPECT_TRUE(starts[0].valid);
    EXPECT_TRUE(Snapshots(kMainClass).empty());
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
    EXPECT_FALSE(fs::exists(Inst("data/level.dat")));
    EXPECT_EQ(FileRequests(), 0u);
    EXPECT_EQ(LogCount("update list refused: " + reason), 1) << LogText();
    EXPECT_EQ(LogCount("[ERROR]"), 1) << LogText();
    EXPECT_EQ(ReadFile(Inst("config/config.ini")), config);
  }
  void ExpectInstalled() {
    EXPECT_EQ(RunLauncher(), 0);
    const std::vector<ClientStart> starts = WaitForClientStarts(1);
    ASSERT_EQ(starts.size(), 1u) << LogText();
    EXPECT_TRUE(starts[0].valid);
    EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2") << LogText();
    EXPECT_EQ(ReadFile(Inst("data/level.dat")), LevelData(4096));
    EXPECT_EQ(LogCount("update list refused"), 0) << LogText();
  }
  std::string AcceptedSerial() const {
    const std::string config = ReadFile(Inst("config/config.ini"));
    const size_t at = config.find("[Release]\nserial=");
    if (at == std::string::npos) return "";
    const size_t start = at + 17;
    return config.substr(start, config.find('\n', start) - start);
  }

  TestReleaseKey key_a_, key_b_;
};

TEST_F(SignedReleaseRoad, ASignedReleaseInstallsAndItsSerialIsKept) {
  StartTrusting(key_a_.PublicKeyBase64());
  PublishSigned(key_a_, {"--serial", "7"});
  ExpectInstalled();
  EXPECT_EQ(AcceptedSerial(), "7");
}

// Either of two listed keys is enough: a publisher moves to a new key by listing both.
class TwoListedKeys : public SignedReleaseRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoListedKeys, EitherSigns) {
  StartTrusting(key_a_.PublicKeyBase64() + ", " + key_b_.PublicKeyBase64());
  PublishSigned(GetParam() ? key_b_ : key_a_);
  ExpectInstalled();
}

INSTANTIATE_TEST_SUITE_P(Rotation, TwoListedKeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SecondKey" : "FirstKey";
                         });

enum class Tamper {
  kNoSignatureFile, kUnlistedKey, kListAltered, kExpired, kOtherVersion, kNotAnEnvelope,
  kEntryWithoutSha256,
};

struct RefusalCase {
  const char* what;
  Tamper tamper;
  const char* reason;  // what the ERROR line says after "update list refused: "
};

class SignedReleaseRefusal : public SignedReleaseRoad,
                             public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void ApplyTamper() {
    switch (GetParam().tamper) {
      case Tamper::kNoSignatureFile:
        fs::remove(Release("update.xml.sig"));
        break;
      case Tamper::kUnlistedKey:
        Resign(key_b_, kReleaseVersion, 1, SecondsFromNow(30));
        break;
      case Tamper::kListAltered: {
        std::string list = List();
        list.insert(list.find("</UpdateList>"), "<!-- -->");
        WriteFile(Release("update.xml"), list);
        break;
      }
      case Tamper::kExpired:
        Resign(key_a_, kReleaseVersion, 1, SecondsFromNow(-1));
        break;
      case Tamper::kOtherVersion:
        Resign(key_a_, kReleaseVersion - 1, 1, SecondsFromNow(30));
        break;
      case Tamper::kNotAnEnvelope:
        WriteFile(Release("update.xml.sig"), "<html>moved</html>");
        break;
      case Tamper::kEntryWithoutSha256: {
        std::string list = List();
        for (size_t at = list.find("<S>"); at != std::string::npos; at = list.find("<S>"))
          list.erase(at, list.find("</S>", at) + 4 - at);
        WriteFile(Release("update.xml"), list);
        Resign(key_a_, kReleaseVersion, 1, SecondsFromNow(30));
        break;
      }
    }
  }
};

TEST_P(SignedReleaseRefusal, FetchesNothingAndStartsTheInstalledRelease) {
  StartTrusting(key_a_.PublicKeyBase64());
  PublishSigned(key_a_);
  ApplyTamper();
  ExpectRefused(GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Tampered, SignedReleaseRefusal,
    ::testing::Values(
        RefusalCase{"NoSignatureFile", Tamper::kNoSignatureFile, "no signature file"},
        RefusalCase{"UnlistedKey", Tamper::kUnlistedKey, "no signature by a listed release key"},
        RefusalCase{"ListAltered", Tamper::kListAltered, "the list is not the one signed"},
        RefusalCase{"Expired", Tamper::kExpired, "the signature has expired"},
        RefusalCase{"OtherVersion", Tamper::kOtherVersion,
                    "the signed version is not the one offered"},
        RefusalCase{"NotAnEnvelope", Tamper::kNotAnEnvelope, "malformed signature file"},
        RefusalCase{"EntryWithoutSha256", Tamper::kEntryWithoutSha256,
                    "an entry of the signed list carries no SHA-256"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.what; });

// A list signed earlier, still fresh and with a valid signature, after a newer one was taken:
// served again, it would take the installation back.
TEST_F(SignedReleaseRoad, AnOlderListAfterANewerOneIsRefused) {
  // The first start's client must have ended for the second start to start one.
  SetEnv("VELAGC_STAY_SECONDS", "1");
  StartTrusting(key_a_.PublicKeyBase64());
  PublishSigned(key_a_, {"--serial", "4"});
  const std::string old_list = List();
  const std::string old_signature = ReadFile(Release("update.xml.sig"));
  PublishProduct(key_a_, {"--serial", "5"});
  ExpectInstalled();
  ASSERT_EQ(AcceptedSerial(), "5");
  ASSERT_TRUE(WaitUntil([&] { return !ClientRunning(ClientStarts().at(0)); }));

  WriteFile(Release("update.xml"), old_list);
  WriteFile(Release("update.xml.sig"), old_signature);
  WriteFile(Inst("game.dat"), "game data 1");
  fs::remove_all(Inst("data"));
  fs::remove(RequestLog());
  fs::remove(Inst("velagc_starts.log"));
  fs::remove_all(Inst("pv_log"));
  fs::remove_all(Shots());
  fs::create_directories(Shots());
  ExpectRefused("the release is older than one accepted before");
  EXPECT_EQ(AcceptedSerial(), "5");
}

// A list whose signature holds, naming a file whose bytes are not the ones it gives the
// SHA-256 of (the MD5 agreeing): the download fails and nothing is installed.
TEST_F(SignedReleaseRoad, AFileOtherThanItsSha256FailsTheDownload) {
  StartTrusting(key_a_.PublicKeyBase64());
  PublishSigned(key_a_);
  std::string list = List();
  const size_t entry = list.find("game.dat</N>");
  ASSERT_NE(entry, std::string::npos);
  const size_t digest = list.find("<S>", entry) + 3;
  list.replace(digest, 64, std::string(64, 'a'));
  WriteFile(Release("update.xml"), list);
  Resign(key_a_, kReleaseVersion, 1, SecondsFromNow(30));

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(Snapshots(kDialogClass).size(), 1u) << LogText();
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 1");
  EXPECT_FALSE(fs::exists(Inst("data/level.dat")));
  EXPECT_EQ(LogCount("sha256 mismatch["), 1) << LogText();
}

// The updater copy reads the list again: it holds it to the version the first launcher was
// offered, carried in its resume argument, and installs the next launcher.
TEST_F(SignedReleaseRoad, TheUpdaterCopyChecksTheListAgainAndInstalls) {
  StartTrusting(key_a_.PublicKeyBase64());
  WriteFile(Inst("config/config.ini"), "[Install]\nflag=1\n");
  WriteFile(Inst("game.dat"), "game data 1");
  const std::string product = temp_.Join("product");
  WriteFile(product + "/velalauncher.exe", NextLauncher());
  WriteFile(product + "/velagc.exe", ReadFile(Inst("velagc.exe")));
  WriteFile(product + "/game.dat", "game data 2");
  PublishProduct(key_a_);

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !ClientStarts().empty(); }, 30)) << LogText();
  EXPECT_EQ(ReadFile(Inst("game.dat")), "game data 2");
  EXPECT_EQ(ReadFile(Inst("velalauncher.exe")), NextLauncher());
  bool copy_checked = false;
  for (const std::string& line : LinesOf("__update__"))
    copy_checked = copy_checked || line.find("update list signed: version 1900") != std::string::npos;
  EXPECT_TRUE(copy_checked) << LogText();
  EXPECT_EQ(LogCount("update list refused"), 0) << LogText();
}

}  // namespace
}  // namespace vela_test
