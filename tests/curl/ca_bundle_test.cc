// The extra CA file named by the CaBundle setting: only a regular file of bounded size is read,
// once, and anything else leaves the system roots alone in charge, with one log line.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "kd_common/curl/curl_trust.h"
#include "kd_common/curl/service_environment.h"
#include "kd_common/os/file_io.h"
#include "kd_common/text.h"
#include "support/curl_environment.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace {

using vela_test::TempDir;

const std::string kPem = "-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END CERTIFICATE-----\n";

bool WritePem(const std::string& path, size_t size) {
  std::string text = kPem;
  if (text.size() < size) text += std::string(size - text.size(), '#');
  return vela_test::WriteFile(path, text);
}

// A FIFO with a writer of one PEM block waiting for a reader: a reader that opens it gets the
// block. The destructor releases the writer if nobody read.
class PemFifo {
 public:
  explicit PemFifo(const std::string& path) : path_(path) {
    made_ = vela_test::RunProcess({"mkfifo", path}) == 0;
    if (!made_) return;
    writer_ = std::thread([this] {
      { std::ofstream(path_, std::ios::binary) << kPem; }
      done_ = true;
    });
  }
  ~PemFifo() {
    if (!made_) return;
    // Opening without blocking counts as a reader, which lets a waiting writer go on.
    while (!done_) {
      std::string ignored;
      kd_common::os::read_file(path_, 1, &ignored);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    writer_.join();
  }
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

TEST(CaBundle, OnlyARegularFileOfBoundedSizeIsAdded) {
  TempDir dir;
  ASSERT_TRUE(WritePem(dir.Join("small.pem"), 0));
  ASSERT_TRUE(WritePem(dir.Join("large.pem"), (4u << 20) - 1));
  ASSERT_TRUE(WritePem(dir.Join("oversized.pem"), (4u << 20) + 1));
  PemFifo fifo(dir.Join("fifo.pem"));
  ASSERT_TRUE(fifo.made());
  struct Case {
    std::string path;
    bool added;
  };
  const Case cases[] = {
      {dir.Join("small.pem"), true},    {dir.Join("large.pem"), true},
      {dir.Join("oversized.pem"), false}, {dir.Join("fifo.pem"), false},
      {dir.path(), false},              {"/dev/null", false},
      {dir.Join("absent.pem"), false},
  };
  for (const Case& c : cases) {
    const std::string bundle = kd_common::combined_ca_bundle(c.path);
    if (c.added) {
      EXPECT_NE(bundle.find(kPem), std::string::npos) << c.path;
    } else {
      EXPECT_TRUE(bundle.empty()) << c.path;
    }
  }
}

// CaBundle pointed at path for the scope, and back at nothing afterwards.
class ScopedCaBundle {
 public:
  explicit ScopedCaBundle(const std::string& path) {
    vela_test::WriteFile(dir_.Join("settings.ini"), "[Service]\nCaBundle=" + path + "\n");
    Load(dir_);
  }
  ~ScopedCaBundle() {
    TempDir empty;
    Load(empty);
  }

 private:
  static void Load(const TempDir& dir) {
    kd_common::ServiceEnvironment::Instance().Load(
        "0", kd_common::ansi_to_wide(dir.Join("velalauncher.exe")));
  }
  TempDir dir_;
};

CURLcode ApplyTrust() {
  CURL* curl = curl_easy_init();
  const CURLcode code = kd_common::curl_apply_trust(curl);
  curl_easy_cleanup(curl);
  return code;
}

TEST(CaBundle, ARefusedFileIsLoggedOnceAndTheSystemRootsStay) {
  vela_test::EnableTestLog();
  TempDir dir;
  const std::string path = dir.Join("refused-bundle.pem");
  ASSERT_TRUE(WritePem(path, 5u << 20));
  ScopedCaBundle setting(path);
  for (int request = 0; request < 3; ++request) EXPECT_EQ(ApplyTrust(), CURLE_OK);
  EXPECT_EQ(vela_test::CountLogLines(path), 1);
}

TEST(CaBundle, TheFileIsReadOnceForTheProcess) {
  TempDir dir;
  const std::string path = dir.Join("read-once.pem");
  ASSERT_TRUE(WritePem(path, 0));
  ScopedCaBundle setting(path);
  EXPECT_EQ(ApplyTrust(), CURLE_OK);
  // Replaced after the first request by something that would be refused: still trusted as read.
  ASSERT_TRUE(vela_test::WriteFile(path, std::string(5u << 20, '#')));
  EXPECT_EQ(ApplyTrust(), CURLE_OK);
  EXPECT_EQ(vela_test::CountLogLines(path), 0);
}

}  // namespace
