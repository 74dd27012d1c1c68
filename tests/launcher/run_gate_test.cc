// The run gate: one launcher at a time, at most one updater copy, and no client that the
// launcher did not start.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "kd_common/os/process.h"
#include "launcher_fixture.h"

namespace vela_test {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// An HTTP service on loopback that holds every request until Release, then answers each with
// the same document. It keeps a launcher waiting inside its first request for as long as a
// test needs.
class HoldingServer {
 public:
  explicit HoldingServer(std::string body)
      : body_(std::move(body)),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    Accept();
    io_thread_ = std::thread([this] { io_.run(); });
  }
  ~HoldingServer() {
    Release();
    io_.stop();
    io_thread_.join();
    for (std::thread& connection : connections_) connection.join();
  }

  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }
  int requests() const { return requests_; }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = true;
    released_signal_.notify_all();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      connections_.emplace_back(
          [this, s = std::make_shared<asio::ip::tcp::socket>(std::move(socket))] { Serve(*s); });
      Accept();
    });
  }

  void Serve(asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", error);
    if (error) return;
    ++requests_;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      released_signal_.wait(hold, [this] { return released_; });
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + std::to_string(body_.size()) +
                               "\r\nConnection: close\r\n\r\n" + body_;
    asio::write(socket, asio::buffer(answer), error);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, error);
  }

  const std::string body_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread io_thread_;
  std::vector<std::thread> connections_;  // touched by the io thread only until it is joined
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
};

class RunGate : public LauncherTest {
 protected:
  // Starts a copy of the client stand-in named `name` in a folder of its own; it stays running
  // (it has no client data) until the fixture ends it.
  uint32_t StartNamedProcess(const std::string& folder, const std::string& name,
                             int children = 0) {
    fs::create_directories(temp_.Join(folder));
    const std::string path = temp_.Join(folder + "/" + name);
    fs::copy_file(ProductBinDir() + "/velagc.exe", path,
                  fs::copy_options::overwrite_existing);
    return StartStray(path, children);
  }
  uint32_t StartStray(const std::string& path, int children) {
    SetEnv("VELAGC_KEEP_INVALID", "1");
    SetEnv("VELAGC_CHILDREN", std::to_string(children));
    const int pid = SpawnProduct(path, {path, "--by-hand"});
    unsetenv("VELAGC_KEEP_INVALID");
    unsetenv("VELAGC_CHILDREN");
    EXPECT_GT(pid, 0);
    strays_.push_back(pid);
    // Running (and its children too) once it has recorded its start.
    const std::string log = fs::path(path).parent_path().string() + "/velagc_starts.log";
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(log).empty(); }));
    return static_cast<uint32_t>(pid);
  }
  void TearDown() override {
    LauncherTest::TearDown();
    for (const int pid : strays_) kd_common::os::wait_process(pid);  // our children: reap
  }
  std::vector<int> strays_;
};

TEST_F(RunGate, OfTwentyLaunchersStartedTogetherExactlyOneGoesOn) {
  constexpr int kLaunchers = 20;
  // The winner holds the instance lock while it waits inside its first request, which is
  // answered only after every other launcher has ended: nobody can find the lock free.
  HoldingServer server(VersionAnswer(1000, ""));
  UseApiBase(server.base());
  std::vector<int> pids;
  for (int i = 0; i < kLaunchers; ++i) pids.push_back(SpawnLauncher({Inst("velalauncher.exe")}));

  std::vector<int> statuses(kLaunchers, -1);
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kLaunchers; ++i) {
    waiters.emplace_back([&, i] {
      statuses[i] = kd_common::os::wait_process(pids[i]);
      ++ended;
    });
  }
  const bool others_ended = WaitUntil([&] { return ended >= kLaunchers - 1; }, 60);
  const int ended_while_held = ended;
  server.Release();
  for (std::thread& waiter : waiters) waiter.join();

  EXPECT_TRUE(others_ended);
  EXPECT_EQ(ended_while_held, kLaunchers - 1);
  for (const int status : statuses) EXPECT_EQ(status, 0);
  EXPECT_EQ(LogCount("quit 1"), kLaunchers - 1);
  EXPECT_EQ(LogCount("[CoreWrapper::CanRun]"), kLaunchers - 1);
  const std::vector<ClientStart> starts = WaitForClientStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].valid);
  // Only the winner talked to the service: its branding request and its version check.
  EXPECT_EQ(server.requests(), 2);
}

TEST_F(RunGate, OneRunningUpdaterCopyPassesTwoDoNot) {
  StartService();
  StartNamedProcess("copy1", "__update__.exe");
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("quit 2"), 0);
  EXPECT_EQ(WaitForClientStarts(1).size(), 1u);

  StartNamedProcess("copy2", "__update__.exe");
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_EQ(LogCount("quit 2"), 1);
  EXPECT_EQ(Requests(kVersionPath).size(), 1u);  // the refused one asked nothing
}

TEST_F(RunGate, AStrayClientIsTerminatedItsRootProcessOnly) {
  StartService();
  const uint32_t root = StartStray(Inst("velagc.exe"), 2);
  const std::vector<ClientStart> stray = ClientStarts();
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_FALSE(stray[0].valid);
  ASSERT_EQ(stray[0].children.size(), 2u);

  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_FALSE(kd_common::os::process_is_running(root));
  if (Win32BinDir()) {
    // Windows process ids mean nothing here: the children are the two Wine processes left
    // with the stray's command line.
    EXPECT_EQ(CountRunningWithArgument("--by-hand"), 2);
  } else {
    for (const uint32_t child : stray[0].children)
      EXPECT_TRUE(kd_common::os::process_is_running(child));
  }
  EXPECT_EQ(LogCount("terminate_process_by_id = " + AsProductSees(Inst("velagc.exe"))), 1);
  // The children still run under the client's name, so no second client is started.
  EXPECT_EQ(ClientStarts().size(), 1u);
  EXPECT_EQ(LogCount("launch core exe error"), 0);
}

TEST_F(RunGate, AClientStartedByTheLauncherIsLeftAlone) {
  StartService();
  EXPECT_EQ(RunLauncher(), 0);
  const std::vector<ClientStart> first = WaitForClientStarts(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(RunLauncher(), 0);
  EXPECT_TRUE(ClientRunning(first[0]));
  EXPECT_EQ(LogCount("terminate_process"), 0);
  EXPECT_EQ(ClientStarts().size(), 1u);
}

}  // namespace
}  // namespace vela_test
