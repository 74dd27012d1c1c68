// What a service answer may bring back and where a request may go: bodies past their bound fail
// the request without being kept, and addresses only reach the schemes their origin allows.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kd_common/curl/http_request.h"
#include "support/curl_environment.h"
#include "support/servers.h"

namespace {

using kd_common::HttpBounds;
using kd_common::UrlOrigin;

// A one-shot HTTP server answering any request with a body of `size` bytes of 'b', with or
// without Content-Length (without it the body ends when the connection closes). It stops
// sending when the client goes away.
class BodyServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens before the thread starts, so
  // url() is valid at once and a client that connects early waits in the backlog.
  BodyServer(size_t size, bool announce_length)
      : acceptor_(io_, boost::asio::ip::tcp::endpoint(
                           boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, size, announce_length] { Serve(size, announce_length); });
  }
  ~BodyServer() { Finish(); }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/a";
  }
  // Whether anything connected; stops the server first.
  bool Connected() {
    // Joining the thread first means the plain bool connected_ is read only after its one writer
    // has ended. A request must therefore be finished before this is called.
    Finish();
    return connected_;
  }

 private:
  void Finish() {
    // A thread already joined makes this a no-op, so the destructor may follow Connected().
    if (!thread_.joinable()) return;
    // Set before the waker connects: if Serve is still in accept, it sees the flag and returns
    // without counting the waker as a client.
    stopping_ = true;
    // Closing the acceptor does not wake a blocked accept; a connection of our own does.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket waker(io_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
    acceptor_.close(ignored);
  }
  void Serve(size_t size, bool announce_length) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec || stopping_) return;
    connected_ = true;
    std::string request;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    if (announce_length) head += "Content-Length: " + std::to_string(size) + "\r\n";
    boost::asio::write(socket, boost::asio::buffer(head + "\r\n"), ec);
    const std::string chunk(64 * 1024, 'b');
    // A failed write means the client has gone, which is expected when it refuses an oversized
    // body, and ends the loop.
    for (size_t sent = 0; sent < size && !ec;) {
      const size_t count = std::min(chunk.size(), size - sent);
      boost::asio::write(socket, boost::asio::buffer(chunk.data(), count), ec);
      sent += count;
    }
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  bool connected_ = false;
};

// Returning the full byte count tells libcurl that everything was taken; a smaller count would
// fail the transfer.
size_t AppendingSink(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The four ways to ask: the result code of a failed request is only seen through the Result
// form; the others give 0.
enum class Form { kGet, kGetWithSink, kWithHeaders, kResult };
constexpr Form kForms[] = {Form::kGet, Form::kGetWithSink, Form::kWithHeaders, Form::kResult};

// Brings the forms to one scale: a positive return of the first three becomes 0 and anything else
// -1, while kResult passes its CURLcode through. Hence 0 means success for every form, and only
// kResult tells why a request failed.
int Ask(Form form, const std::string& url, std::string& out, const HttpBounds& bounds) {
  switch (form) {
    case Form::kGet:
      return kd_common::HttpGet(url, out, 5, nullptr, false, bounds) > 0 ? 0 : -1;
    case Form::kGetWithSink:
      return kd_common::HttpGet(url, out, 5, AppendingSink, false, bounds) > 0 ? 0 : -1;
    case Form::kWithHeaders:
      return kd_common::HttpGetWithHeaders(url, "a:b", out, 5, false, bounds) > 0 ? 0 : -1;
    case Form::kResult:
      return kd_common::HttpGetWithHeadersResult(url, "a:b", "", out, 5, bounds);
  }
  return -1;
}

struct BodyCase {
  const char* name;
  HttpBounds bounds;
  size_t body_size;
  bool announce_length;
  bool accepted;
};

// With a Content-Length an excess can be told before any body arrives; without one, only by
// counting received bytes, so both ways are tried at kAnswerBodyLimit + 1. The last case needs
// kListBodyLimit to be at least twice kAnswerBodyLimit.
const BodyCase kBodyCases[] = {
    {"answer at its bound", kd_common::kServiceAnswer, kd_common::kAnswerBodyLimit, true, true},
    {"answer announced one byte long", kd_common::kServiceAnswer,
     kd_common::kAnswerBodyLimit + 1, true, false},
    {"answer one byte long, unannounced", kd_common::kServiceAnswer,
     kd_common::kAnswerBodyLimit + 1, false, false},
    {"answer running on", kd_common::kServiceAnswer, 8 * kd_common::kAnswerBodyLimit, false,
     false},
    {"small bound met", {1000, UrlOrigin::kService}, 1000, false, true},
    {"small bound passed", {1000, UrlOrigin::kConfiguration}, 1001, false, false},
    {"list bound is larger", {kd_common::kListBodyLimit, UrlOrigin::kService},
     2 * kd_common::kAnswerBodyLimit, false, true},
};

TEST(AnswerBounds, BodiesPastTheirBoundFailTheRequest) {
  for (const BodyCase& c : kBodyCases) {
    for (Form form : kForms) {
      SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(static_cast<int>(form)));
      // BodyServer accepts one connection, so each request needs its own.
      BodyServer server(c.body_size, c.announce_length);
      // Seeds the output so both outcomes show: a refused body must leave it as it is, an accepted
      // one must replace it, not append to it.
      std::string out = "unchanged";
      const int code = Ask(form, server.url(), out, c.bounds);
      if (c.accepted) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, std::string(c.body_size, 'b'));
      } else {
        EXPECT_EQ(code, form == Form::kResult ? CURLE_FILESIZE_EXCEEDED : -1);
        EXPECT_EQ(out, "unchanged");
      }
    }
  }
}

TEST(AnswerBounds, DefaultIsTheServiceAnswerBound) {
  // No bounds are passed and no length is announced, so the default has to stop the body by count.
  BodyServer server(kd_common::kAnswerBodyLimit + 1, false);
  std::string out = "unchanged";
  EXPECT_EQ(kd_common::HttpGetWithHeadersResult(server.url(), "", "", out, 5),
            CURLE_FILESIZE_EXCEEDED);
  EXPECT_EQ(out, "unchanged");
}

struct SchemeCase {
  const char* scheme;  // "file" reads a local file; any other is aimed at a local server
  UrlOrigin origin;
  bool allowed;
};

// Schemes match without regard to case, and file is open to configuration addresses only.
const SchemeCase kSchemeCases[] = {
    {"http", UrlOrigin::kService, true},      {"HTTP", UrlOrigin::kService, true},
    {"http", UrlOrigin::kConfiguration, true}, {"file", UrlOrigin::kService, false},
    {"file", UrlOrigin::kConfiguration, true}, {"gopher", UrlOrigin::kService, false},
    {"dict", UrlOrigin::kService, false},     {"dict", UrlOrigin::kConfiguration, false},
};

TEST(AnswerBounds, OnlyTheOriginsSchemesAreFollowed) {
  vela_test::TempDir dir;
  const std::string local = dir.Join("local.txt");
  std::ofstream(local, std::ios::binary) << "local bytes";
  for (const SchemeCase& c : kSchemeCases) {
    for (Form form : kForms) {
      const bool file = std::string(c.scheme) == "file";
      SCOPED_TRACE(std::string(c.scheme) + (c.origin == UrlOrigin::kService ? " service" : " own") +
                   ", form " + std::to_string(static_cast<int>(form)));
      BodyServer server(2, true);
      // For gopher and dict the address points at a live listener, so a failure comes from the
      // scheme and not from a dead port.
      const std::string url = file ? "file://" + local : server.url(c.scheme);
      std::string out = "unchanged";
      const int code = Ask(form, url, out, {kd_common::kAnswerBodyLimit, c.origin});
      if (c.allowed) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(out, file ? "local bytes" : "bb");
      } else {
        EXPECT_EQ(code, form == Form::kResult ? CURLE_UNSUPPORTED_PROTOCOL : -1);
        EXPECT_EQ(out, "unchanged");
        // The result code alone would not show whether the client had connected before giving up.
        // This stops the server, so it comes after the request.
        EXPECT_FALSE(server.Connected());
      }
    }
  }
}

}  // namespace
