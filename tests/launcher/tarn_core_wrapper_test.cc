// CoreWrapper driven directly: the resume argument, the command line, the channel getters, the
// client data and the progress slot.
#include "tarn_launcher/tarn_launcher.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "kd_common/build_settings.h"
#include "kd_common/file_helper.h"
#include "kd_common/md5.h"
#include "kd_common/os/environment.h"
#include "kd_common/os/file_io.h"
#include "kd_common/os/paths.h"
#include "kd_common/profile.h"
#include "kd_common/text.h"
#include "support/engine_fixture.h"
#include "support/platform.h"
#include "support/servers.h"
#include "tarn_launcher/wnd/main_window.h"

namespace {

using kd_common::ansi_to_wide;

// The core with its engine state open to the test.
class TestCore : public CoreWrapper {
 public:
  void SetState(const std::string& url, const std::string& content, int32_t gray) {
    update_list_url_ = url;
    update_content_ = content;
    is_gray_update_ = gray;
  }
  void SetBytes(int64_t total, int64_t done) {
    total_bytes_ = total;
    done_bytes_ = done;
  }
};

// A window that only records what the core hands it.
class RecordingWindow : public MainWindow {
 public:
  void SetMode(int32_t, int32_t) override {}
  bool CreateWnd(const std::wstring&) override { return false; }
  void SetIcon(const std::wstring&, bool) override {}
  void SetIconFromIcoBytes(const std::string&) override {}
  void RunMessageLoop() override {}
  void OnProgress(int32_t kind, int64_t total, int64_t done) override {
    calls.push_back({kind, total, done});
  }
  struct Call {
    int32_t kind;
    int64_t total, done;
  };
  std::vector<Call> calls;
};

// The start document names a folder below the user's data folder, which InitConfig creates:
// HOME and XDG_DATA_HOME point into the temp folder.
class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    kd_common::os::set_environment_variable("HOME", temp_.Join("home"));
    kd_common::os::set_environment_variable("XDG_DATA_HOME", temp_.Join("home/.local/share"));
    std::filesystem::create_directories(temp_.Join("inst"));
    core_.InitConfig(core_.BuildStartDocument(), ansi_to_wide(temp_.Join("inst/velalauncher.exe")));
  }
  std::wstring ChannelConfig() const { return ansi_to_wide(temp_.Join("inst/channelconfig.cfg")); }

  vela_test::TempDir temp_;
  TestCore core_;
};

// The texts are bytes from the service: whatever they hold, the updater copy must get the same
// bytes back, or it would fetch another list or show other notes.
TEST_F(Core, TheResumeArgumentCarriesTheFourValuesAcross) {
  struct Case {
    std::string url, content;
    int32_t gray, type;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/update.xml", "正式服本地测试升级", 1, 1},
      {"", "", 0, 3},
      {"https://h/list.xml?a=1&b=\"2\"", "line one\nline \"two\"\\", 0, 1},
      // Bytes that are no UTF-8: a GBK text, a lone continuation byte, a cut sequence, an
      // encoded surrogate, an overlong "/", bytes that never occur in UTF-8.
      {"http://h/u\xBC\x94.xml", "\xD5\xFD\xCA\xBD\xB7\xFE", 0, 1},
      {"http://h/\x80", "\xE4\xB8", 1, 1},
      {"http://h/\xED\xA0\x80", "\xC0\xAF\xFF\xFE", 0, 1},
      // UTF-8 beyond the first plane, and a C1 control.
      {"http://h/\xF0\x9F\x8E\xAE.xml", "\xC2\x80\xF4\x8F\xBF\xBF", 0, 1},
      // Control characters, the zero byte among them, and delete.
      {"http://h/a\tb", std::string("\x01\x1F\r\n\t\0\x7F end", 11), 0, 1},
      // Quotes, backslashes and what a JSON escape looks like, as plain text.
      {"http://h/\\\"q\"\\", "\\u0041 \\\\ \\\" \"\"", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TestCore writer;
    writer.SetState(c.url, c.content, c.gray);
    writer.update_type = c.type;
    const std::wstring argument = writer.BuildResumeArgument();
    ASSERT_FALSE(argument.empty());
    EXPECT_EQ(argument.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
    EXPECT_EQ(argument.size() % 2, 0u);

    TestCore reader;
    reader.SetArguments({argument});
    reader.ParseCmd();
    EXPECT_EQ(reader.start_mode, CoreWrapper::MODE_RESUMED);
    EXPECT_EQ(reader.update_type, c.type);
    EXPECT_EQ(reader.update_list_url(), c.url);
    EXPECT_EQ(reader.GetUpdateContent(), c.content);
    EXPECT_EQ(reader.is_gray_update(), c.gray);
  }
}

// Bytes of 0x20 and above are copied as they are, UTF-8 or not; control characters, quotes and
// backslashes are escaped.
TEST_F(Core, ThePlainResumeFormIsCompactJsonInKeyOrderWithALineFeed) {
  struct Case {
    std::string url, content;
    std::string plain;
  };
  const Case cases[] = {
      {"u", "c",
       "{\"is_gray_update\":1,\"update_content\":\"c\",\"update_type\":3,"
       "\"xml_url\":\"u\"}\n"},
      {"http://h/u\xBC\x94.xml", "\xE6\xAD\xA3\x01\"\\\x7F",
       "{\"is_gray_update\":1,\"update_content\":\"\xE6\xAD\xA3\\u0001\\\"\\\\\x7F\","
       "\"update_type\":3,\"xml_url\":\"http://h/u\xBC\x94.xml\"}\n"},
  };
  for (const Case& c : cases) {
    core_.SetState(c.url, c.content, 1);
    core_.update_type = 3;
    const std::string hex = kd_common::wide_to_ansi(core_.BuildResumeArgument());
    const std::string& key = kd_common::build_settings::kDataKey;
    EXPECT_EQ(kd_common::DecryptFromHex(hex.data(), hex.size(), key.data(), key.size()), c.plain);
  }
}

// Notes of any size reach the updater copy: too long for a command line, they travel in a file
// of the update folder that the copy reads and removes; the argument stays short enough for
// both systems and carries the notes' beginning for a copy that cannot read the file.
TEST_F(Core, NotesOfAnySizeReachTheCopyThroughTheUpdateFolder) {
  const std::string chinese = "第二版：新的关卡与修正。";
  auto repeat = [](const std::string& unit, size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += unit;
    return text;
  };
  struct Case {
    const char* what;
    std::string notes;
    bool in_file;
  };
  const Case cases[] = {
      {"short", chinese, false},
      {"just fits", std::string(15000, 'n'), false},
      {"200 KiB of Chinese", repeat(chinese, 200 << 10), true},
      // Escapes make each byte six in the argument.
      {"control characters", std::string(20000, '\x01'), true},
      {"1 MiB, one line", repeat("x", 1 << 20), true},
  };
  const std::string notes_file = temp_.Join("inst/update/__update__.notes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core_.SetState("http://127.0.0.1:1/update.xml", c.notes, 0);
    core_.update_type = 1;
    const std::wstring argument = core_.BuildResumeArgument();
    EXPECT_LE(argument.size(), 32000u);
    EXPECT_EQ(std::filesystem::exists(notes_file), c.in_file);

    TestCore reader;
    reader.InitConfig(reader.BuildStartDocument(), ansi_to_wide(temp_.Join("inst/__update__.exe")));
    reader.SetArguments({argument});
    reader.ParseCmd();
    EXPECT_EQ(reader.start_mode, CoreWrapper::MODE_RESUMED);
    EXPECT_TRUE(reader.GetUpdateContent() == c.notes);
    EXPECT_EQ(reader.update_list_url(), "http://127.0.0.1:1/update.xml");
    EXPECT_FALSE(std::filesystem::exists(notes_file));
  }
}

TEST_F(Core, ACopyThatCannotReadTheNotesFileShowsTheBeginningItCarries) {
  std::string notes;
  while (notes.size() < (100 << 10)) notes += "第二版：新的关卡。";
  const std::string notes_file = temp_.Join("inst/update/__update__.notes");
  // Gone, replaced by another release's notes, or a folder in its place.
  const std::function<void()> spoil[] = {
      [&] { std::filesystem::remove(notes_file); },
      [&] { vela_test::WriteFile(notes_file, "older notes"); },
      [&] {
        std::filesystem::remove(notes_file);
        std::filesystem::create_directories(notes_file);
      },
  };
  for (const auto& damage : spoil) {
    core_.SetState("u", notes, 0);
    const std::wstring argument = core_.BuildResumeArgument();
    damage();
    TestCore reader;
    reader.InitConfig(reader.BuildStartDocument(), ansi_to_wide(temp_.Join("inst/__update__.exe")));
    reader.SetArguments({argument});
    reader.ParseCmd();
    EXPECT_EQ(reader.start_mode, CoreWrapper::MODE_RESUMED);
    const std::string shown = reader.GetUpdateContent();
    EXPECT_GT(shown.size(), 1000u);
    EXPECT_LT(shown.size(), notes.size());
    EXPECT_EQ(notes.compare(0, shown.size(), shown), 0);
    std::filesystem::remove_all(notes_file);
  }
}

TEST_F(Core, ArgumentsThatAreNoResumeArgumentGiveANormalStart) {
  const std::string& key = kd_common::build_settings::kDataKey;
  auto encode = [&](const std::string& plain) {
    return ansi_to_wide(
        kd_common::EncryptToHex(plain.data(), plain.size(), key.data(), key.size()));
  };
  const std::vector<std::vector<std::wstring>> cases = {
      {},
      {L"/opt/vela/velalauncher.exe"},
      {L"ABC"},                                  // odd length
      {encode("[1,2,3]\n")},                     // JSON, but no object
      {encode("{\"update_type\":1}\ntrailing")},  // an object with more after it
      {std::wstring(40000, L'F'), L"second"},    // 40 KB of hexadecimal junk
      {L"/opt/vela/velalauncher.exe", L"--other"},
  };
  for (const std::vector<std::wstring>& arguments : cases) {
    TestCore core;
    core.update_type = 7;
    core.SetArguments(arguments);
    core.ParseCmd();
    EXPECT_EQ(core.start_mode, CoreWrapper::MODE_NORMAL);
    EXPECT_EQ(core.update_type, 7);  // untouched
  }
  // Members of other types read as empty or 0; an embedded zero byte ends the text.
  TestCore typed;
  typed.SetArguments({encode("{\"update_type\":\"1\",\"xml_url\":5,\"is_gray_update\":1.5}")});
  typed.ParseCmd();
  EXPECT_EQ(typed.start_mode, CoreWrapper::MODE_RESUMED);
  EXPECT_EQ(typed.update_type, 0);
  EXPECT_EQ(typed.update_list_url(), "");
  EXPECT_EQ(typed.is_gray_update(), 0);
  TestCore cut;
  cut.SetArguments({encode(std::string("{\"update_type\":3}\n\0junk", 24))});
  cut.ParseCmd();
  EXPECT_EQ(cut.start_mode, CoreWrapper::MODE_RESUMED);
  EXPECT_EQ(cut.update_type, 3);
}

TEST_F(Core, AnAutoLoginTokenIsStoredAndTheStartIsNormal) {
  struct Case {
    std::wstring argument;
    std::wstring token;
  };
  const Case cases[] = {
      {L"-autologin:ABC", L"ABC"},
      {L"tarnlauncher://-autologin:XYZ", L"XYZ"},
      {L"-autologin:T1\r\n[tray]\r\nname=injected", L"T1"},
  };
  for (const Case& c : cases) {
    core_.SetArguments({L"/opt/vela/velalauncher.exe", c.argument, L"ignored"});
    core_.ParseCmd();
    EXPECT_EQ(core_.start_mode, CoreWrapper::MODE_NORMAL);
    EXPECT_EQ(kd_common::profile_read_string(ChannelConfig(), L"channel", L"kd_token", L"", 256),
              c.token);
  }
  EXPECT_EQ(core_.GetTrayName(), L"Tarn");
}

// The token logs the user in: no other user of the machine may read the file that holds it,
// neither after the write that puts it there nor after the writes of other keys that follow.
TEST_F(Core, TheChannelConfigurationWithTheTokenIsTheOwnersAlone) {
  VELA_SKIP_ON_WINDOWS("POSIX permission bits; Windows files have their folder's rights");
  namespace fs = std::filesystem;
  const fs::path path = temp_.Join("inst/channelconfig.cfg");
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installed readable by all" : "no file yet");
    fs::remove(path);
    if (installed) {
      kd_common::os::write_file(path.string(), "[channel]\nfrom=360_4tarn\n", 24);
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read);
    }
    core_.SetArguments({L"/opt/vela/velalauncher.exe", L"-autologin:ABC"});
    core_.ParseCmd();
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, owner_only);
    kd_common::profile_write_string(ChannelConfig(), L"tray", L"name", L"Vela");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, owner_only);
    EXPECT_EQ(kd_common::profile_read_string(ChannelConfig(), L"channel", L"kd_token", L"", 64),
              L"ABC");
  }
}

TEST_F(Core, ChannelNameAndTrayNameComeFromTheChannelConfiguration) {
  EXPECT_EQ(core_.GetChannelName(), "360_4tarn");
  EXPECT_EQ(core_.GetTrayName(), L"Tarn");
  kd_common::profile_write_string(ChannelConfig(), L"channel", L"from", std::wstring(70, L'c'));
  EXPECT_EQ(core_.GetChannelName(), std::string(63, 'c'));
  kd_common::profile_write_string(ChannelConfig(), L"shortcut", L"name", L"X");
  EXPECT_EQ(core_.GetTrayName(), L"Tarn");  // [tray] is missing: the shortcut is not asked
  kd_common::profile_write_string(ChannelConfig(), L"tray", L"name", L"");
  EXPECT_EQ(core_.GetTrayName(), L"X");
}

TEST_F(Core, AChineseTrayNameComesBackWhole) {
  kd_common::profile_write_string(ChannelConfig(), L"tray", L"name", L"托盘");
  EXPECT_EQ(core_.GetTrayName(), L"托盘");
}

TEST(ClientData, IsCompactJsonWithTheDaysLaunchToken) {
  const std::string word = kd_common::build_settings::kTokenWord;
  const std::string token = kd_common::md5_text_hex((word + "_2024_1_31").c_str());
  EXPECT_EQ(CoreWrapper::BuildClientData(2024, 1, 31),
            "{\"base_channel\":\"360_4tarn\",\"flag\":\"" + token + "\",\"version\":1820}\n");
  EXPECT_EQ(CoreWrapper::BuildClientData(2024, 1, 31), CoreWrapper::BuildClientData(2024, 1, 31));
  EXPECT_NE(CoreWrapper::BuildClientData(2024, 1, 31), CoreWrapper::BuildClientData(2024, 2, 1));
  EXPECT_NE(CoreWrapper::BuildClientData(2024, 11, 1), CoreWrapper::BuildClientData(2024, 1, 11));
}

TEST(Progress, IsRecordedAndForwardedWithTheBytesAlreadyDone) {
  TestCore core;
  auto window = std::make_shared<RecordingWindow>();
  core.OnProgress(1000, 5, 6, 7);  // no window yet: only recorded
  EXPECT_EQ(core.last_progress_code(), 1000);
  core.main_window = window;
  core.SetBytes(int64_t(1) << 40, (int64_t(1) << 32) - 296);
  core.OnProgress(1001, 123, 1000, 99);
  EXPECT_EQ(core.last_progress_code(), 1001);
  ASSERT_EQ(window->calls.size(), 1u);
  EXPECT_EQ(window->calls[0].kind, 1001);
  EXPECT_EQ(window->calls[0].total, int64_t(1) << 40);
  EXPECT_EQ(window->calls[0].done, (int64_t(1) << 32) + 704);
}

TEST_F(Core, StartDocumentNamesTheLauncherAndItsChannel) {
  TestCore core;
  Json::Value document;
  std::istringstream(core.BuildStartDocument()) >> document;
  EXPECT_EQ(document["version"].asInt(), 1820);
  EXPECT_EQ(document["product_id"].asInt(), 3);
  EXPECT_EQ(document["channel_id"].asInt(), 3);
  EXPECT_EQ(document["product_type"].asString(), "0");
  EXPECT_EQ(document["base_channel"].asString(), "360_4tarn");
  EXPECT_EQ(document["tnlauncer_exe"].asString(), "velalauncher.exe");
  EXPECT_FALSE(document.isMember("retry_times"));
  // Below the user's local data folder: XDG_DATA_HOME on Linux, the system's folder on Windows.
  const std::string data_home = kd_common::wide_to_ansi(kd_common::get_local_appdata_dir());
  if (!kd_common::os::kWindowsNames) {
    EXPECT_EQ(data_home, temp_.Join("home/.local/share"));
  }
  EXPECT_EQ(document["third_party_path"].asString(), data_home + "/tarn_cef");
  EXPECT_TRUE(std::filesystem::is_directory(data_home + "/tarn_cef"));

  Json::Value branding;
  std::istringstream(core.BuildBrandingRequest()) >> branding;
  EXPECT_EQ(branding["channel_name"].asString(), core.GetChannelName());
  EXPECT_EQ(branding["req_channel"].asInt(), 3);
  EXPECT_EQ(branding["product_type"].asString(), "0");
  EXPECT_EQ(branding["version"].asInt(), 1820);
}

}  // namespace
