// libcurl's process-wide set-up for a test program that makes requests: including this header
// registers it once for the whole program.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <csignal>

namespace vela_test {

class CurlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_ALL);
    // The tests' own servers write to clients that may have gone away (and to FIFOs whose
    // reader left): that must be a write error, not the end of the test program. Windows
    // raises no such signal.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
  }
  void TearDown() override { curl_global_cleanup(); }
};

inline ::testing::Environment* const kCurlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

}  // namespace vela_test
