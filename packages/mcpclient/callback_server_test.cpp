#include "packages/mcpclient/callback_server.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "packages/sys/socket.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Echoes what it was asked, so the tests see how the head was read.
CallbackResponse echo(const CallbackRequest& req) {
  return {200,
          {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}},
          req.method + " " + req.target + " " + req.path};
}

// A connected client socket of the test; closed when it goes.
class Sock {
 public:
  explicit Sock(int port) : fd_(sys::connectTCP("127.0.0.1", port)) {}
  ~Sock() { sys::closeSocket(fd_); }
  Sock(const Sock&) = delete;
  Sock& operator=(const Sock&) = delete;

  bool ok() const { return fd_ != sys::kNoSocket; }
  bool send(std::string_view s) const {
    while (!s.empty()) {
      auto n = sys::sendSome(fd_, s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the server closes, or what came before `limit` passed.
  std::string readAll(std::chrono::milliseconds limit = 5s) const {
    std::string out;
    const auto end = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      sys::PollEntry p{fd_, sys::pollIn, 0};
      if (left.count() <= 0 || sys::pollSockets({&p, 1}, static_cast<int>(left.count())) <= 0) {
        return out;
      }
      char buf[4096];
      auto n = sys::recvSome(fd_, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  // True once the server has closed the connection (end of input or a reset), waiting at most
  // `limit`; what it sent before is dropped.
  bool closedWithin(std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      sys::PollEntry p{fd_, sys::pollIn, 0};
      if (sys::pollSockets({&p, 1}, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) {
        return false;
      }
      char buf[4096];
      if (sys::recvSome(fd_, buf, sizeof buf) <= 0) return true;
    }
  }

 private:
  sys::Socket fd_;
};

class Server {
 public:
  explicit Server(CallbackLimits limits = {}) : server(echo, limits) {
    auto p = server.start("127.0.0.1", 0, "127.0.0.1:0");
    port = p.ok() ? *p : -1;
  }
  CallbackServer server;
  int port = -1;
};

TEST(CallbackServerTest, AnswersOnTheWire) {
  const std::string kBad =
      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  auto ok = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: text/plain\r\n\r\n" + body;
  };
  std::string manyFields = "GET /cb HTTP/1.1\r\n";
  for (int i = 0; i < 10; ++i) manyFields += "X-Field: " + std::string(8000, 'a') + "\r\n";
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      // The fragment is cut; the path is decoded, the query kept as sent.
      {"GET /c%62?x=%41+y#frag HTTP/1.1\r\nHost: h\r\n\r\n", ok("GET /c%62?x=%41+y /cb")},
      {"GET /cb HTTP/1.0\nHost: h\n\n", ok("GET /cb /cb")},
      {"GET  /cb  HTTP/1.1 \r\nno colon here\r\n\r\n", ok("GET /cb /cb")},
      // HEAD gets the headers alone; a body is never read, the answer still reaches the client.
      {"HEAD /cb HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: 12\r\n"
       "Content-Type: text/plain\r\n\r\n"},
      {"POST /cb?a HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b'),
       ok("POST /cb?a /cb")},
      {"FOO /cb HTTP/1.1\r\n\r\n", kBad},
      {"GET /cb HTTP/2.0\r\n\r\n", kBad},
      {"GET /cb\tHTTP/1.1\r\n\r\n", kBad},
      {"GET /c\x01 HTTP/1.1\r\n\r\n", kBad},
      {"GET /cb\r\n\r\n", kBad},
      {"\r\nGET /cb HTTP/1.1\r\n\r\n", kBad},
      {"garbage\r\n\r\n", kBad},
      // A line of the head may take 8192 bytes with its line end, the whole head 64 KiB.
      {"GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n\r\n",
       ok("GET /" + std::string(8176, 'a') + " /" + std::string(8176, 'a'))},
      {"GET /" + std::string(8192 - 15, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET /" + std::string(9000, 'a'),
       "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET /cb HTTP/1.1\r\nX: " + std::string(8192 - 5, 'a') + "\r\n\r\n", ok("GET /cb /cb")},
      {"GET /cb HTTP/1.1\r\nX: " + std::string(8192 - 4, 'a') + "\r\n\r\n", kBad},
      {manyFields + "\r\n", kBad},
  };
  Server s;
  ASSERT_GT(s.port, 0);
  for (const auto& c : cases) {
    Sock sock(s.port);
    ASSERT_TRUE(sock.ok());
    sock.send(c.request);
    EXPECT_EQ(sock.readAll(), c.want) << c.request.substr(0, 60);
  }
}

TEST(CallbackServerTest, HeadMustBeCompleteInTimeHoweverItTrickles) {
  CallbackLimits limits;
  limits.idleTimeout = 200ms;
  limits.headTimeout = 1s;
  Server s(limits);
  ASSERT_GT(s.port, 0);

  // A byte every 20 ms never lets a per-read limit expire; the head's limit still does.
  Sock trickling(s.port);
  std::atomic<bool> closed{false};
  std::thread trickle([&] {
    trickling.send("GET /cb HTTP/1.1\r\nX-Slow: ");
    while (!closed.load() && trickling.send("a")) std::this_thread::sleep_for(20ms);
  });
  Sock idle(s.port);
  // The idle limit ends with the first byte: a pause after it within the head's limit is fine.
  Sock paused(s.port);
  paused.send("G");
  std::this_thread::sleep_for(500ms);
  paused.send("ET /cb HTTP/1.1\r\n\r\n");
  EXPECT_EQ(paused.readAll().substr(0, 15), "HTTP/1.1 200 OK");

  EXPECT_TRUE(idle.closedWithin(5s));
  EXPECT_TRUE(trickling.closedWithin(5s));
  closed.store(true);
  trickle.join();
}

TEST(CallbackServerTest, OldestIncompleteConnectionsMakeRoom) {
  CallbackLimits limits;
  limits.maxConnections = 4;
  Server s(limits);
  ASSERT_GT(s.port, 0);
  std::vector<std::unique_ptr<Sock>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<Sock>(s.port));
    ASSERT_TRUE(slow.back()->ok());
    slow.back()->send("GET /cb HTTP/1.1\r\n");
  }
  Sock real(s.port);
  real.send("GET /cb?code=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(real.readAll(2s),
            "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "Content-Length: 18\r\nContent-Type: text/plain\r\n\r\n"
            "GET /cb?code=1 /cb");
  EXPECT_TRUE(slow.front()->closedWithin(2s));
  EXPECT_FALSE(slow.back()->closedWithin(0ms));
}

TEST(CallbackServerTest, StopDoesNotWaitForHeads) {
  Server s;  // the full limits: 10 s for a head
  ASSERT_GT(s.port, 0);
  Sock reading(s.port), idle(s.port);
  reading.send("GET /cb HTTP/1.1\r\n");
  std::this_thread::sleep_for(50ms);
  const auto before = Clock::now();
  s.server.stop();
  EXPECT_LT(Clock::now() - before, 2s);
  EXPECT_TRUE(reading.closedWithin(1s));
  EXPECT_TRUE(idle.closedWithin(1s));
}

// A browser keeps its connection open after the answer. Stopping waits for it to close, up to
// the linger limit, asleep: the process spends next to no processor time meanwhile.
TEST(CallbackServerTest, StopWaitsForALingeringClientWithoutSpinning) {
  CallbackLimits limits;
  limits.lingerTimeout = 1s;
  limits.stopGrace = 5s;
  Server s(limits);
  ASSERT_GT(s.port, 0);
  Sock browser(s.port);
  ASSERT_TRUE(browser.send("GET /callback HTTP/1.1\r\n\r\n"));
  // The whole answer, then the server's end of input; the browser's own end stays open.
  EXPECT_EQ(browser.readAll(5s).substr(0, 15), "HTTP/1.1 200 OK");

  auto cpu = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto cpuBefore = cpu();
  const auto before = Clock::now();
  s.server.stop();
  const auto took = Clock::now() - before;
  const auto used = cpu() - cpuBefore;
  EXPECT_LT(took, 4s);  // the linger limit, not the grace
  EXPECT_LT(used, took / 4) << std::chrono::duration_cast<std::chrono::milliseconds>(used).count()
                            << " ms of processor time in "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
  EXPECT_TRUE(browser.closedWithin(1s));
}

}  // namespace
}  // namespace mcpclient
