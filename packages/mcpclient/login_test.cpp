#include "packages/mcpclient/login.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "packages/base/url.hpp"
#include "packages/mcpclient/oauth_fixture_test.hpp"
#include "packages/mcpclient/testing/callback_as_user.hpp"

namespace mcpclient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Answer;
using testing::FakeServer;
using testing::Recorded;
using testing::requestsAsUser;

base::Context bg() {
  return base::Context::background();
}

std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  auto u = base::parseURL(url);
  if (!u) return out;
  for (const auto& [k, v] : base::parseQuery(u->rawQuery)) out.emplace(k, v);
  return out;
}

std::vector<std::string> queryKeys(const std::string& url) {
  std::vector<std::string> out;
  auto u = base::parseURL(url);
  if (!u) return out;
  for (const auto& kv : base::parseQuery(u->rawQuery)) out.push_back(kv.first);
  return out;
}

// The service's side of a sign-in: discovery documents, registration, and a token endpoint that
// accepts only "good-code" with the verifier of the challenge the browser was sent.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string base = server.url();
    server.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
                  R"({"authorization_servers":[")" + base + "\"]}");
    server.answer("GET", "/.well-known/oauth-authorization-server", 200,
                  R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                      R"(/authorize?tenant=t1&scope=old","token_endpoint":")" + base +
                      R"(/token","registration_endpoint":")" + base +
                      R"(/register","revocation_endpoint":")" + base + R"(/revoke"})");
    server.answer("POST", "/register", 201, R"({"client_id":"cid-login"})");
    server.on("POST", "/token", [this](const Recorded& r) {
      auto form = queryOf("?" + r.body);
      std::lock_guard<std::mutex> lock(mu);
      if (form["code"] == "good-code" && PKCEChallenge(form["code_verifier"]) == challenge &&
          form["redirect_uri"] == redirect && form["client_id"] == "cid-login" &&
          form["resource"] == server.url() + "/mcp" && form["grant_type"] == "authorization_code") {
        return Answer{200, R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer",)"
                           R"("expires_in":3600})"};
      }
      return Answer{400, R"({"error":"invalid_grant"})"};
    });
  }

  LoginConfig config() {
    LoginConfig cfg;
    cfg.MCPURL = server.url() + "/mcp/";
    cfg.HTTPClient = std::make_shared<HTTPClient>(curlTransport(), 10s);
    cfg.Timeout = 5s;
    cfg.LoginCommand = "tessolvane login";
    return cfg;
  }

  // Remembers what Login presented, then runs `then` with the state it carries.
  std::function<void(const std::string&, const std::string&)> present(
      std::function<void(const std::string& state)> then) {
    return [this, then](const std::string& authURL, const std::string& redirectURI) {
      auto q = queryOf(authURL);
      {
        std::lock_guard<std::mutex> lock(mu);
        this->authURL = authURL;
        challenge = q["code_challenge"];
        redirect = redirectURI;
      }
      then(q["state"]);
    };
  }

  // A GET of the callback listener.
  httplib::Result callback(const std::string& target, const std::string& method = "GET") {
    std::string base = redirect.substr(0, redirect.rfind('/'));
    httplib::Client c(base);
    c.set_url_encode(false);  // send the target as written
    return method == "GET" ? c.Get(target.c_str()) : c.Post(target.c_str(), "", "text/plain");
  }

  FakeServer server;
  std::mutex mu;
  std::string authURL, challenge, redirect;
};

const std::string kSuccess =
    "<!doctype html><title>Tessolvane connected</title><p>Tessolvane is connected. You can close "
    "this tab.</p>";
const std::string kFailure =
    "<!doctype html><title>Tessolvane sign-in failed</title><p>Sign-in was not completed. You "
    "can close this tab.</p>";

TEST_F(LoginTest, CallbackWithTheRightStateCompletes) {
  LoginConfig cfg = config();
  cfg.Present = present([&](const std::string& state) {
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
    EXPECT_EQ(res->body, kSuccess);
  });
  const auto before = std::chrono::system_clock::now();
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->MCPURL, server.url() + "/mcp");
  EXPECT_EQ(got->ClientID, "cid-login");
  EXPECT_EQ(got->TokenEndpoint, server.url() + "/token");
  EXPECT_EQ(got->RevocationEndpoint, server.url() + "/revoke");
  EXPECT_EQ(got->AccessToken, "at");
  EXPECT_EQ(got->RefreshToken, "rt");
  EXPECT_GE(got->ExpiresAt, before + 3599s);
  EXPECT_LE(got->ExpiresAt, std::chrono::system_clock::now() + 3601s);

  // The redirect URI names the listener; registration sent it.
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
  EXPECT_TRUE(redirect.ends_with("/callback"));
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_NE(reqs[2].body.find(redirect), std::string::npos) << reqs[2].body;
  EXPECT_EQ(server.count("/token"), 1u);

  // The endpoint's own parameter is kept, its scope replaced, everything sorted by name.
  EXPECT_EQ(authURL.rfind(server.url() + "/authorize?client_id=cid-login&code_challenge=", 0), 0u)
      << authURL;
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
    std::string query;  // appended to the right state
    std::string page;
    std::string want;
  };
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
  EXPECT_EQ(server.count("/token"), 0u);
}

// Other local clients on the callback port while the browser is away (preconnections, port
// scanners, a hostile process): some send a request head a byte at a time, some send nothing.
// The browser's callback is still answered at once, and Login returns soon after it.
TEST_F(LoginTest, SlowLocalClientsNeitherBlockNorHoldTheCallback) {
  for (int trickling : {1, 32}) {
    std::vector<int> socks;
    std::atomic<bool> done{false};
    std::thread trickler;
    Clock::time_point answered;
    LoginConfig cfg = config();
    cfg.Present = present([&](const std::string& state) {
      const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
      for (int i = 0; i < trickling + 4; ++i) {
        int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        socks.push_back(sock);
      }
      // The first `trickling` ones send a head that never ends; the last four stay idle.
      const std::string head =
          "GET /callback?code=good-code&state=" + state + " HTTP/1.1\r\nX-Slow: ";
      trickler = std::thread([&, head] {
        // Bounded, so that a server that waits for them fails the test instead of hanging it.
        const auto end = Clock::now() + 15s;
        for (size_t at = 0; !done.load() && Clock::now() < end; ++at) {
          char c = at < head.size() ? head[at] : 'a';
          for (int i = 0; i < trickling; ++i) ::send(socks[i], &c, 1, MSG_NOSIGNAL);
          std::this_thread::sleep_for(50ms);
        }
      });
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
    done.store(true);
    if (trickler.joinable()) trickler.join();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_LT(returned - answered, 2s) << trickling;
    // None of them is served any more.
    for (int sock : socks) {
      pollfd p{sock, POLLIN, 0};
      char buf[64];
      EXPECT_TRUE(::poll(&p, 1, 1000) == 1 && ::recv(sock, buf, sizeof buf, 0) <= 0);
      ::close(sock);
    }
  }
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int readEnd() const { return fds_[0]; }
  void write(const std::string& s) const { (void)::write(fds_[1], s.data(), s.size()); }
  // What is left in the pipe, without waiting.
  std::string drain() const {
    int flags = ::fcntl(fds_[0], F_GETFL);
    ::fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    ::fcntl(fds_[0], F_SETFL, flags);
    return out;
  }

 private:
  int fds_[2];
};

TEST_F(LoginTest, PastedAddressCompletesAndLeavesTheRestOfTheInput) {
  Pipe in;
  LoginConfig cfg = config();
  cfg.ManualInput = in.readEnd();
  cfg.Present = present([&](const std::string& state) {
    in.write("code=bad-code&state=" + state + "\n");  // no "?": no query, skipped
    in.write("https://elsewhere.example/cb?code=bad-code&state=wrong\n");
    in.write("not a url at all %%\n");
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
    in.write("http://localhost:1/callback?state=" + state + "&code=good-code\n");
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
}

TEST_F(LoginTest, TimeOutStopsTheReaderBeforeReturning) {
  Pipe in;
  LoginConfig cfg = config();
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
  cfg.Present = present([&](const std::string&) { ctx.cancel(); });
  auto got = Login(ctx, cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errCanceled()));
}

// The state is on the command line that opened the browser, where every local user can read it.
// Another user's process that answers the callback with it, with a code of its own account, a
// refusal, or a request it resets at once, changes nothing; the user's own browser then signs in.
TEST_F(LoginTest, CallbackFromAnotherUserChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the other user's process runs as nobody";
  std::vector<std::string> theirs;
  LoginConfig cfg = config();
  cfg.Present = present([&](const std::string& state) {
    const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    auto get = [&state](const std::string& query) {
      return "GET /callback?" + query + "&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    };
    theirs = requestsAsUser(65534, port,
                            {{get("code=their-code"), false},
                             {get("error=access_denied"), false},
                             {get("code=their-code"), true},
                             {get("error=access_denied"), true}});
    auto res = callback("/callback?code=good-code&state=" + state);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, kSuccess);
  });
  auto got = Login(bg(), cfg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->AccessToken, "at");
  ASSERT_EQ(theirs.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(theirs[i].substr(0, 15), "HTTP/1.1 200 OK") << theirs[i];
    EXPECT_TRUE(theirs[i].ends_with("\r\n\r\n" + kFailure)) << theirs[i];
  }
  EXPECT_EQ(server.count("/token"), 1u);
}

// Nobody calls back and nobody cancels: the context's deadline alone ends the wait, long before
// the sign-in's own time-out.
TEST_F(LoginTest, ContextDeadlineEndsTheWait) {
  LoginConfig cfg = config();
  cfg.Timeout = 60s;
  const auto start = Clock::now();
  auto got = Login(bg().withTimeout(500ms), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(base::errDeadlineExceeded())) << got.error().message();
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(LoginTest, ListenerProblemsComeBeforeAnyRequest) {
  // A port held by a listener of our own.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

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
  ::close(sock);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(LoginTest, RefusedMCPURLAndDiscoveryErrorsComeUnchanged) {
  LoginConfig cfg = config();
  cfg.MCPURL = "http://tessolvane.com/mcp";
  auto got = Login(bg(), cfg);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Tessolvane MCP must use HTTPS outside localhost");

  server.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
                R"({"authorization_servers":[]})");
  got = Login(bg(), config());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Tessolvane MCP did not advertise one authorization server");
}

}  // namespace
}  // namespace mcpclient
