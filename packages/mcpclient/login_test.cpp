/*
 * Runs whole sign-ins through Login against the fixture's fake service and checks the result, the
 * pages the browser gets and the requests the service saw. Login calls Present on the calling
 * thread after the listener and any paste reader are running and before it starts to wait, so most
 * tests play the browser or the pasting user inside that callback. The fixture's present() must
 * record the challenge and redirect URI first, because the fake token endpoint compares the
 * exchange with them. A failed ASSERT inside the callback leaves only the callback, and Login then
 * goes on to wait.
 */
#include "packages/mcpclient/login.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "packages/base/testing/os.hpp"
#include "packages/base/url.hpp"
#include "packages/mcpclient/login_fixture_test.hpp"
#include "packages/sys/socket.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(LoginTest, CallbackWithTheRightStateCompletes) {
  LoginConfig cfg = config();
  cfg.Present = present([&](const std::string& state) {
    // Code and state are right in all three, so only the check of method and path, which comes
    // before the state is looked at, can turn them away.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/callback?code=good-code&state=" + state},
             {"GET", "/callback/?code=good-code&state=" + state},
             {"GET", "/?code=good-code&state=" + state}}) {
      auto res = callback(target, method);
      ASSERT_TRUE(res) << target;
      EXPECT_EQ(res->status, 404) << method << " " << target;
      EXPECT_EQ(res->body, "404 page not found\n");
    }
    auto res = callback("/callback?code=good-code&state=" + state);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kSuccess);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    // Only the first code counts; a second callback still sees the success page.
    res = callback("/callback?code=later-code&state=" + state);
    ASSERT_TRUE(res);
    // The page follows from this request's own query, not from whether the delivery was kept. Had
    // later-code replaced the first code, the token endpoint would refuse the exchange and Login
    // would fail.
    EXPECT_EQ(res->body, kSuccess);
  });
  const auto before = std::chrono::system_clock::now();
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // config() passes the address with a trailing slash; the canonical form drops it, and the token
  // endpoint insists on that form as the resource.
  EXPECT_EQ(got->MCPURL, server.url() + "/mcp");
  EXPECT_EQ(got->ClientID, "cid-login");
  EXPECT_EQ(got->TokenEndpoint, server.url() + "/token");
  EXPECT_EQ(got->RevocationEndpoint, server.url() + "/revoke");
  EXPECT_EQ(got->AccessToken, "at");
  EXPECT_EQ(got->RefreshToken, "rt");
  // The token answer grants 3600 seconds, counted from a clock reading inside Login, so the expiry
  // lies between the two readings here plus 3600, with a second to spare on each side.
  EXPECT_GE(got->ExpiresAt, before + 3599s);
  EXPECT_LE(got->ExpiresAt, std::chrono::system_clock::now() + 3601s);

  // The redirect URI names the listener; registration sent it.
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  EXPECT_TRUE(redirect.ends_with("/callback"));
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 3u);
  // Registration follows the two discovery documents, which makes it the third request.
  EXPECT_NE(reqs[2].body.find(redirect), std::string::npos) << reqs[2].body;
  EXPECT_EQ(server.count("/token"), 1u);

  // The endpoint's own parameter is kept, its scope replaced, everything sorted by name.
  EXPECT_EQ(authURL.rfind(server.url() + "/authorize?client_id=cid-login&code_challenge=", 0), 0u)
      << authURL;
  // queryKeys keeps repeated names, so a left-over scope=old would appear as a second scope.
  // queryOf keeps just the first value of a name and could hide it.
  EXPECT_EQ(queryKeys(authURL),
            (std::vector<std::string>{"client_id", "code_challenge", "code_challenge_method",
                                      "redirect_uri", "resource", "response_type", "scope", "state",
                                      "tenant"}));
  auto q = queryOf(authURL);
  EXPECT_EQ(q["scope"], "mcp");
  EXPECT_EQ(q["tenant"], "t1");
  EXPECT_EQ(q["response_type"], "code");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["resource"], server.url() + "/mcp");
  EXPECT_EQ(q["redirect_uri"], redirect);
  EXPECT_EQ(q["state"].size(), 43u);
}

TEST_F(LoginTest, WrongStateIsAnsweredWithTheFailurePageAndIgnored) {
  LoginConfig cfg = config();
  cfg.Present = present([&](const std::string& state) {
    // A wrong state, no state, and the right state with one character added, which a prefix
    // comparison would let through. The first delivery wins, so accepting the code x or the
    // refusal would spoil the sign-in that follows.
    for (const std::string& target :
         {std::string("/callback?code=good-code&state=wrong"), std::string("/callback?code=x"),
          "/callback?error=access_denied&state=" + state + "x"}) {
      auto res = callback(target);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, kFailure) << target;
    }
    auto res = callback("/callback?state=" + state + "&code=good-code");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kSuccess);
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "at");
}

TEST_F(LoginTest, RefusalsFromTheBrowser) {
  struct Case {
    // Begins with & because it follows the state; empty sends the state alone.
    std::string query;  // appended to the right state
    std::string page;
    std::string want;
  };
  // The page and the message come from separate checks. In the last case %20 decodes to one space:
  // the handler sees a code that is not empty and shows the success page, then Login trims it to
  // nothing and fails. In the third the state is right but there is neither code nor error, which
  // ends the wait instead of being ignored.
  const Case cases[] = {
      {"&error=access_denied&error_description=User+said+no", kFailure,
       "sign-in failed: access_denied: User said no"},
      {"&error=access_denied", kFailure, "sign-in failed: access_denied"},
      {"", kFailure, "sign-in failed: no authorization code returned"},
      // A description alone is ignored; a blank code is no code.
      {"&error_description=only+this&code=%20", kSuccess,
       "sign-in failed: no authorization code returned"},
  };
  for (const auto& c : cases) {
    LoginConfig cfg = config();
    cfg.Present = present([&](const std::string& state) {
      auto res = callback("/callback?state=" + state + c.query);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, c.page) << c.query;
    });
    auto got = Login(bg(), cfg);
    ASSERT_FALSE(got.ok()) << c.query;
    EXPECT_EQ(got.error().message(), c.want);
  }
  // The count covers all the sign-ins of the loop: each must fail before the code exchange.
  EXPECT_EQ(server.count("/token"), 0u);
}

// Other local clients on the callback port while the browser is away (preconnections, port
// scanners, a hostile process): some send a request head a byte at a time, some send nothing.
// The browser's callback is still answered at once, and Login returns soon after it.
TEST_F(LoginTest, SlowLocalClientsNeitherBlockNorHoldTheCallback) {
  // With the four idle ones this makes 5 connections, then 36.
  for (int trickling : {1, 32}) {
    std::vector<sys::Socket> socks;
    std::atomic<bool> done{false};
    std::thread trickler;
    Clock::time_point answered;
    LoginConfig cfg = config();
    cfg.Present = present([&](const std::string& state) {
      const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
      for (int i = 0; i < trickling + 4; ++i) {
        const sys::Socket sock = sys::connectTCP("127.0.0.1", port);
        ASSERT_NE(sock, sys::kNoSocket);
        socks.push_back(sock);
      }
      // The first `trickling` ones send a head that never ends; the last four stay idle.
      const std::string head =
          "GET /callback?code=good-code&state=" + state + " HTTP/1.1\r\nX-Slow: ";
      // The head is copied because the thread outlives the callback that holds it. What is
      // captured by reference lives until the join below, and socks no longer grows once the
      // thread runs.
      trickler = std::thread([&, head] {
        // Bounded, so that a server that waits for them fails the test instead of hanging it.
        const auto end = Clock::now() + 15s;
        for (size_t at = 0; !done.load() && Clock::now() < end; ++at) {
          // Past the head, each further byte lengthens the X-Slow value, so the blank line that
          // would complete the request never comes.
          char c = at < head.size() ? head[at] : 'a';
          for (int i = 0; i < trickling; ++i) sys::sendSome(socks[i], &c, 1);
          std::this_thread::sleep_for(50ms);
        }
      });
      // At one byte every 50 ms, about six bytes of each slow head are out before the browser
      // calls.
      std::this_thread::sleep_for(300ms);
      const auto before = Clock::now();
      auto res = callback("/callback?code=good-code&state=" + state);
      answered = Clock::now();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, kSuccess);
      EXPECT_LT(answered - before, 1s) << trickling;
    });
    auto got = Login(bg(), cfg);
    const auto returned = Clock::now();
    // Set only after Login has returned, so the slow clients keep sending while the server shuts
    // down. The join must come before the next ASSERT, since leaving the scope with a joinable
    // thread ends the process.
    done.store(true);
    if (trickler.joinable()) trickler.join();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_LT(returned - answered, 2s) << trickling;
    // None of them is served any more.
    for (sys::Socket sock : socks) {
      sys::PollEntry p{sock, sys::pollIn, 0};
      char buf[64];
      // A closed connection polls as readable and then reads as 0, or as an error after a reset.
      // One still held open would let the poll run out.
      EXPECT_TRUE(sys::pollSockets({&p, 1}, 1000) == 1 &&
                  sys::recvSome(sock, buf, sizeof buf) <= 0);
      sys::closeSocket(sock);
    }
  }
}

// A pipe in the place of console input: the test writes what a user would paste, and Login gets
// the read end.
class Pipe {
 public:
  Pipe() {
    if (!base::testing::makePipe(fds_)) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) base::testing::closeFd(fd);
    }
  }
  int readEnd() const { return fds_[0]; }
  void write(const std::string& s) const { base::testing::writeFd(fds_[1], s.data(), s.size()); }
  // What is left in the pipe once nothing more is written: the write end is closed first, so
  // the reads end where the input does.
  std::string drain() {
    if (fds_[1] >= 0) base::testing::closeFd(fds_[1]);
    // Keeps the destructor from closing the same descriptor twice.
    fds_[1] = -1;
    std::string out;
    char buf[256];
    for (long n; (n = base::testing::readFd(fds_[0], buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  // Read end, then write end; -1 marks one that is not open.
  int fds_[2];
};

TEST_F(LoginTest, PastedAddressCompletesAndLeavesTheRestOfTheInput) {
  Pipe in;
  LoginConfig cfg = config();
  cfg.ManualInput = in.readEnd();
  cfg.Present = present([&](const std::string& state) {
    in.write("code=bad-code&state=" + state + "\n");  // no "?": no query, skipped
    // This one parses and has a query, so the state alone rules it out.
    in.write("https://elsewhere.example/cb?code=bad-code&state=wrong\n");
    in.write("not a url at all %%\n");
    // The carriage return and the spaces are stripped, and a bare query is enough of an address.
    // NEXT LINE arrives in the same write, so a reader that took more than one byte at a time
    // would swallow it.
    in.write("  ?code=good-code&state=" + state + "  \r\nNEXT LINE\n");
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "at");
  EXPECT_EQ(in.drain(), "NEXT LINE\n");
}

TEST_F(LoginTest, PastedFullAddressWithAnotherHost) {
  Pipe in;
  LoginConfig cfg = config();
  cfg.ManualInput = in.readEnd();
  cfg.Present = present([&](const std::string& state) {
    // Host and port are not compared with the listener's; only the query is used, and nothing
    // connects to this address.
    in.write("http://localhost:1/callback?state=" + state + "&code=good-code\n");
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
}

TEST_F(LoginTest, TimeOutStopsTheReaderBeforeReturning) {
  Pipe in;
  LoginConfig cfg = config();
  // Counted from the start of the wait, so discovery and registration do not use it up. Present
  // stays unset and nobody answers.
  cfg.Timeout = 50ms;
  cfg.ManualInput = in.readEnd();
  auto got = Login(bg(), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "sign-in timed out; run tessolvane login again");
  // Whatever comes next on the input belongs to the next reader: give a reader left running a
  // moment to take it.
  in.write("hello\n");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(in.drain(), "hello\n");

  cfg.LoginCommand = "";
  cfg.ManualInput = -1;
  got = Login(bg(), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "sign-in timed out; run login again");
}

TEST_F(LoginTest, CancelledContextEndsTheWait) {
  auto ctx = bg().withCancel();
  LoginConfig cfg = config();
  // The context ends before Login subscribes to it, so the wait must notice an end that has
  // already happened, not just a later wake-up.
  cfg.Present = present([&](const std::string&) { ctx.cancel(); });
  auto got = Login(ctx, cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errCanceled()));
}

// Nobody calls back and nobody cancels: the context's deadline alone ends the wait, long before
// the sign-in's own time-out.
TEST_F(LoginTest, ContextDeadlineEndsTheWait) {
  LoginConfig cfg = config();
  // Far above the 10 seconds allowed below, so a wait that missed the context's deadline would
  // fail the test.
  cfg.Timeout = 60s;
  const auto start = Clock::now();
  auto got = Login(bg().withTimeout(500ms), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errDeadlineExceeded())) << got.error().message();
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(LoginTest, ListenerProblemsComeBeforeAnyRequest) {
  // A port held by a listener of our own.
  auto listener = sys::listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  const sys::Socket sock = *listener;
  // Port 0 let the system choose a free port, which is read back here.
  const std::string taken = "127.0.0.1:" + std::to_string(sys::localEndpoint(sock)->port);

  // The taken port passes the address check and fails when the server starts. The next three are
  // not loopback addresses, ":0" having an empty host, and the last has no port.
  for (const std::string& listen : {taken, std::string("0.0.0.0:0"), std::string("192.0.2.1:0"),
                                    std::string(":0"), std::string("127.0.0.1")}) {
    LoginConfig cfg = config();
    cfg.ListenAddr = listen;
    bool presented = false;
    cfg.Present = [&](const std::string&, const std::string&) { presented = true; };
    auto got = Login(bg(), cfg);
    ASSERT_FALSE(got.ok()) << listen;
    EXPECT_EQ(got.error().message().rfind("start local OAuth callback listener: ", 0), 0u)
        << got.error().message();
    EXPECT_FALSE(presented);
  }
  sys::closeSocket(sock);
  // The listener starts before discovery because registration needs its port in the redirect URI,
  // so a failure here leaves the service untouched.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginTest, RefusedMCPURLAndDiscoveryErrorsComeUnchanged) {
  LoginConfig cfg = config();
  cfg.MCPURL = "http://tessolvane.com/mcp";
  auto got = Login(bg(), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Tessolvane MCP must use HTTPS outside localhost");

  // Replaces the fixture's answer with an empty list of servers. The next sign-in takes a fresh
  // config, as cfg still holds the refused address.
  server.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
                R"({"authorization_servers":[]})");
  got = Login(bg(), config());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Tessolvane MCP did not advertise one authorization server");
}

}  // namespace
}  // namespace mcpclient
