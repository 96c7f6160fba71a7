#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/login_fixture.hpp"
#include "packages/base/marked_text.hpp"
#include "packages/base/testing/os.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/sys/socket.hpp"

namespace tessolvane {
namespace {

using standin::Answer;
using testing::apiKeyRecord;
using testing::AuthTest;
using testing::BrowserLoginTest;
using testing::oauthRecord;
using testing::signInHint;

// A loopback listener that plays a proxy: it counts the connections it is offered and answers
// none of them.
class ProxyProbe {
 public:
  // Port 0 lets the system pick a free port, which is read back for url(). Each early return
  // leaves the thread unstarted, a state the destructor allows for.
  ProxyProbe() {
    auto listener = sys::listenTCP("127.0.0.1", 0);
    EXPECT_TRUE(listener.ok()) << listener.error().message();
    if (!listener.ok()) return;
    socket_ = *listener;
    if (auto end = sys::localEndpoint(socket_)) port_ = end->port;
    // The wakeup has to be open before the thread starts, because it is the destructor's only
    // means of ending a poll that has no timeout.
    const base::Error woken = wakeup_.open();
    EXPECT_FALSE(woken) << woken.message();
    if (woken) return;
    // Started last: the thread reads socket_ and wakeup_ without a lock, so both must have their
    // final values by now.
    thread_ = std::thread([this] {
      for (;;) {
        // Entry 0 is the listener and entry 1 the wakeup. The timeout of -1 waits without limit,
        // so an idle probe costs nothing but ends only through the wakeup or a poll error.
        sys::PollEntry entries[2] = {{socket_, sys::pollIn, 0}, {wakeup_.handle(), sys::pollIn, 0}};
        if (sys::pollSockets(entries, -1) < 0 || entries[1].revents != 0) break;
        // One readiness report can stand for several waiting connections, so the queue is drained
        // until acceptTCP returns kNoSocket. This relies on that call not blocking when the queue
        // is empty, or the thread would miss the wakeup.
        for (sys::Socket c; (c = sys::acceptTCP(socket_)) != sys::kNoSocket;) {
          // Counted before the close, so a client that sees its connection dropped has already
          // been counted.
          ++connections_;
          sys::closeSocket(c);
        }
      }
    });
  }
  // The order matters: signal, join, then close. Closing the listener first would pull it from
  // under a thread still polling it. The thread is not joinable when the constructor gave up
  // early.
  ~ProxyProbe() {
    if (thread_.joinable()) {
      wakeup_.signal();
      thread_.join();
    }
    if (socket_ != sys::kNoSocket) sys::closeSocket(socket_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  sys::Socket socket_ = sys::kNoSocket;
  int port_ = 0;
  sys::Wakeup wakeup_;
  // Atomic because the probe's thread increments it while the test's thread reads it.
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Sets an environment variable of this process (read by the HTTP library itself) for one scope;
// a null value removes it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since the pointer getenv returns may not survive
    // a later change to the environment.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      base::testing::setEnv(name_, value);
    } else {
      base::testing::unsetEnv(name_);
    }
  }
  // Puts back the earlier state, telling a variable that was unset (removed again) from one that
  // had a value. Several of these in one scope unwind in reverse order, as locals do.
  ~ScopedEnv() {
    if (old_) {
      base::testing::setEnv(name_, *old_);
    } else {
      base::testing::unsetEnv(name_);
    }
  }

 private:
  std::string name_;
  // Empty when the variable was not set before.
  std::optional<std::string> old_;
};

// With --json the error report goes to stdout. The command finds out locally that it has no
// credential, so it exits with 3 before contacting the server.
TEST_F(AuthTest, NoCredentialIsAuthRequired) {
  Outcome o = run({"whoami", "--json"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out,
            "{\n  \"error\": {\n    \"type\": \"auth_required\",\n    \"code\": "
            "\"UNAUTHORIZED\",\n    \"message\": \"not signed in to Tessolvane\",\n    "
            "\"hint\": \"" +
                signInHint + "\"\n  },\n  \"exit_code\": 3,\n  \"ok\": false\n}\n");
  EXPECT_TRUE(server.requests().empty());
}

// Gives each bad address twice, by flag and by environment variable, and expects the same message
// from both. Plain http to a remote host has its own wording; a query, fragment, user info, other
// scheme or unparsable text shares the second one.
TEST_F(AuthTest, BaseURLRefusals) {
  const std::string https =
      "--base-url must use https:// (plain http is allowed only for localhost)";
  const std::string absolute =
      "--base-url must be an absolute https:// URL such as https://tessolvane.com";
  struct Case {
    std::string url, message;
  } cases[] = {
      {"http://example.com", https}, {"https://h/x?q=1", absolute}, {"https://h/#frag", absolute},
      {"ftp://h", absolute},         {"https://user@h", absolute},  {"not a url", absolute},
  };
  for (const auto& c : cases) {
    // A key is present so that the address is the only thing left to refuse.
    vars["TESSOLVANE_API_KEY"] = "k";
    Outcome flag = run({"whoami", "--base-url", c.url});
    EXPECT_EQ(flag.code, 2) << c.url;
    // Only the first line of stderr is compared; whatever follows the error line is left open.
    EXPECT_EQ(flag.err.substr(0, flag.err.find('\n')), "error: " + c.message) << c.url;
    vars["TESSOLVANE_BASE_URL"] = c.url;
    Outcome fromEnv = run({"whoami"});
    EXPECT_EQ(fromEnv.code, 2) << c.url;
    EXPECT_EQ(fromEnv.err.substr(0, fromEnv.err.find('\n')), "error: " + c.message) << c.url;
    // Restores the good address, so the next case's flag run has a bad address only in its flag.
    vars["TESSOLVANE_BASE_URL"] = server.url();
  }
  EXPECT_TRUE(server.requests().empty());
}

// Every spelling of a loopback host that plain http is allowed for also bypasses a proxy, so the
// API key never reaches one in clear text; a spelling that is not taken as loopback is refused.
TEST_F(AuthTest, LoopbackBaseURLsNeverGoThroughAProxy) {
  // Declared before the variables that point at it, so it is destroyed after they have been
  // restored.
  ProxyProbe proxy;
  // These go into the real process environment rather than the fixture's vars, because the HTTP
  // library reads them itself. Both spellings are set, so the result does not hang on which one
  // the library honours.
  ScopedEnv http("http_proxy", proxy.url().c_str());
  ScopedEnv httpUpper("HTTP_PROXY", proxy.url().c_str());
  ScopedEnv all("ALL_PROXY", proxy.url().c_str());
  // An exemption list inherited from the machine running the test could keep loopback hosts off
  // the proxy by itself and hide a missing bypass, so both spellings are removed.
  ScopedEnv noProxy("no_proxy", nullptr);
  ScopedEnv noProxyUpper("NO_PROXY", nullptr);
  vars["TESSOLVANE_API_KEY"] = "secret-key";
  const std::string port = std::to_string(server.port());
  const struct {
    std::string host;
    int code;  // 0: reaches the stand-in; 1: nothing listens there; 2: refused as a base URL
  } cases[] = {
      // Windows' IPv6 sockets take no IPv4-mapped addresses: nothing listens there.
      {"127.0.0.1", 0}, {"localhost", 0}, {"[::ffff:127.0.0.1]", buildOS == "windows" ? 1 : 0},
      {"LocalHost", 0}, {"[::1]", 1},     {"127.1", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    server.clearRequests();
    Outcome o = run({"tools", "--json", "--base-url", "http://" + c.host + ":" + port});
    // The probe outlives the loop, so its count covers all cases so far and must still be zero
    // after each one.
    EXPECT_EQ(proxy.connections(), 0);
    if (c.code == 0) {
      // ASSERT rather than EXPECT, because the next line indexes the first call.
      ASSERT_FALSE(server.calls("tools/list").empty()) << o.out;
      EXPECT_EQ(server.calls("tools/list")[0].header("X-API-Key"), "secret-key");
    } else {
      EXPECT_EQ(o.code, c.code) << o.out;
      EXPECT_TRUE(server.requests().empty());
    }
    if (c.code == 2) {
      EXPECT_NE(o.out.find("--base-url must use https:// (plain http is allowed only for "
                           "localhost)"),
                std::string::npos)
          << o.out;
    }
  }
}

TEST_F(AuthTest, SavedRecordForAnotherBaseURL) {
  writeCredentials(apiKeyRecord("https://tessolvane.com"));
  Outcome o = run({"whoami"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "error: the saved sign-in is for https://tessolvane.com, not " + server.url() +
                       "\nhint: " + signInHint + "\n");
  // An API key from the environment bypasses the saved record.
  vars["TESSOLVANE_API_KEY"] = "env-key";
  EXPECT_EQ(run({"whoami"}).code, 0);
  // This is the first initialize the server saw in the whole test, so the refused run before it
  // did not send one.
  EXPECT_EQ(server.calls("initialize").at(0).header("X-API-Key"), "env-key");
}

// An unusable credentials file must produce an error and stay byte for byte as it was, since the
// user may still want to recover it. Blank required values count as incomplete, while an unknown
// auth_type counts as invalid.
TEST_F(AuthTest, BrokenFilesFailAndAreKept) {
  // The oversized case is 2 << 20 = 2097152 spaces. The last case holds a well-formed record for
  // base URL "x", which does not match the server either, yet the message is about the mode:
  // permissions are judged first.
  struct Case {
    std::string content;
    unsigned mode;
    std::string message;
  } cases[] = {
      {"not json", 0600, "saved Tessolvane credentials are invalid"},
      {R"({"auth_type":"oauth","base_url":"x","oauth":{"mcp_url":"m"}})", 0600,
       "saved Tessolvane credentials are incomplete"},
      {R"({"auth_type":"api_key","api_key":"  "})", 0600,
       "saved Tessolvane credentials are incomplete"},
      {R"({"auth_type":"magic"})", 0600, "saved Tessolvane credentials are invalid"},
      {std::string(2 << 20, ' '), 0600, "saved Tessolvane credentials are too large"},
      {apiKeyRecord("x"), 0644, "saved credentials are readable by other users and were ignored"},
  };
  for (const auto& c : cases) {
    if (!kModes && c.mode != 0600) continue;  // no modes on Windows
    writeCredentials(c.content, c.mode);
    Outcome o = run({"whoami"});
    EXPECT_NE(o.code, 0) << c.message;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "error: " + c.message);
    // Compares the whole content, so even a rewrite that only reformatted the file would fail.
    EXPECT_EQ(readCredentials(), c.content);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Covers the places a key can come from: stdin, the login flag, the global flag and the
// environment. In each case the key is checked with one request and then saved, and the tip
// appears only when the key was on the command line.
TEST_F(AuthTest, LoginWithAPIKeySavesItPrivately) {
  // The UTF-16 text contains zero bytes, so its length is given explicitly: 2 bytes of mark plus
  // 13 characters of 2 bytes each make 28. Without the length the string would end at the first
  // zero byte.
  struct Case {
    std::vector<std::string> words;
    std::string stdinText, envKey;
    bool tip;
  } cases[] = {
      {{"login", "--api-key"}, "  piped-key \n", "", false},
      // As Windows tools write it: behind a byte-order mark, in UTF-8 or UTF-16 of either byte
      // order; only the first line is the key.
      {{"login", "--api-key"}, "\xEF\xBB\xBFpiped-key\r\nnext\r\n", "", false},
      {{"login", "--api-key"},
       std::string("\xFF\xFEp\0i\0p\0e\0d\0-\0k\0e\0y\0\r\0\n\0x\0\n\0", 28),
       "",
       false},
      {{"login", "--api-key"},
       base::encodeMarkedText("piped-key\r\nnext\r\n", base::TextEncoding::utf16BE),
       "",
       false},
      {{"login", "--api-key=flag-key"}, "", "", true},
      {{"--api-key", "global-key", "login"}, "", "", true},
      {{"login", "--api-key"}, "", "env-key", false},
  };
  for (const auto& c : cases) {
    // Set for this case only; the end of the loop erases it so that the key does not carry over
    // into a later case.
    if (!c.envKey.empty()) vars["TESSOLVANE_API_KEY"] = c.envKey;
    server.clearRequests();
    Outcome o = run(c.words, c.stdinText);
    ASSERT_EQ(o.code, 0) << o.err;
    // Derives the expected key from the case: the environment's if there is one, else by position
    // of the flag. A tip with "login" as first word means flag-key, a tip with the flag first
    // means global-key, and no tip means the piped key with surrounding blanks removed.
    const std::string want =
        c.envKey.empty()
            ? (c.tip ? (c.words[0] == "login" ? "flag-key" : "global-key") : "piped-key")
            : c.envKey;
    EXPECT_EQ(o.out, "Saved API key for " + server.url() + " (0 tools available).\n");
    std::string wantErr = "Checking the API key with " + server.url() + " ...\n";
    if (c.tip) {
      wantErr +=
          "Tip: command-line arguments can end up in shell history; prefer the prompt or "
          "TESSOLVANE_API_KEY.\n";
    }
    wantErr += "Credentials: " + credentialsFile() + "\nNext: tessolvane tools\n";
    EXPECT_EQ(o.err, wantErr);
    // The check is a single tools/list call with no initialize before it.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.calls("tools/list").at(0).header("X-API-Key"), want);
    const std::string saved = readCredentials();
    // rfind with position 0 tests for a prefix. The comparison stops at the opening quote of
    // saved_at because the time differs from run to run.
    EXPECT_EQ(saved.rfind(R"({"version":1,"auth_type":"api_key","base_url":")" + server.url() +
                              R"(","api_key":")" + want + R"(","saved_at":")",
                          0),
              0u)
        << saved;
    // The key is stored in plain text, so the file and its directory must be open to their owner
    // only, where the platform has modes.
    if (kModes) {
      EXPECT_EQ(modeOf(credentialsFile()), 0600u);
      EXPECT_EQ(modeOf(configDir), 0700u);
    }
    vars.erase("TESSOLVANE_API_KEY");
  }
}

// The report names the method, server, path and tool count, and does not contain the key itself.
TEST_F(AuthTest, LoginWithAPIKeyJSONReport) {
  Outcome o = run({"login", "--api-key=k1", "--json"});
  ASSERT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(o.out, "{\n  \"auth_method\": \"api_key\",\n  \"base_url\": \"" + server.url() +
                       "\",\n  \"credentials_path\": \"" + inJSON(credentialsFile()) +
                       "\",\n  \"ok\": true,\n  \"tools_available\": 0\n}\n");
}

// Input that cannot be a key, or a bad argument, is a usage error (exit 2) found before any
// request is made.
TEST_F(AuthTest, LoginWithABadOrNoKeySendsNothing) {
  // The byte counts in the messages include the mark. Five bytes are a 2-byte mark, one whole
  // character and one stray byte, hence odd. In the surrogate case the mark and "k" take offsets 0
  // to 3, so the bytes 3D D8, read low byte first as D83D, sit at offset 4. Ports 0 and 65536 lie
  // just outside the allowed range.
  struct Case {
    std::vector<std::string> words;
    std::string stdinText, message;
  } cases[] = {
      {{"login", "--api-key"},
       "",
       "no API key given; pass --api-key=<key>, set TESSOLVANE_API_KEY, or pipe the key on stdin"},
      {{"login", "--api-key"}, "two words\n", "that does not look like a Tessolvane API key"},
      // UTF-16 is read only behind its mark.
      {{"login", "--api-key"},
       std::string("k\0e\0y\0\n\0", 8),
       "that does not look like a Tessolvane API key"},
      {{"login", "--api-key"},
       std::string("\xFF\xFEk\0e", 5),
       "read API key from stdin: invalid UTF-16LE text: an odd number of bytes (5)"},
      {{"login", "--api-key"},
       std::string("\xFF\xFEk\0\x3D\xD8\n\0", 8),
       "read API key from stdin: invalid UTF-16LE text: unpaired surrogate U+D83D at byte offset "
       "4"},
      {{"login", "--api-key=" + std::string(513, 'k')},
       "",
       "that does not look like a Tessolvane API key"},
      {{"login", "extra"}, "", "login takes no arguments"},
      {{"login", "--port", "0"}, "", "--port must be a TCP port number between 1 and 65535"},
      {{"login", "--port", "65536"}, "", "--port must be a TCP port number between 1 and 65535"},
      {{"login", "--port", "x"}, "", "--port must be a TCP port number between 1 and 65535"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.words, c.stdinText);
    EXPECT_EQ(o.code, 2) << c.message;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "error: " + c.message);
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(server.requests().empty());
}

// The new key is tried with the server before anything is written, so a 401 must leave the earlier
// record untouched and say that nothing was saved.
TEST_F(AuthTest, RefusedKeyLeavesTheOldFile) {
  const std::string old = apiKeyRecord(server.url(), "old-key");
  writeCredentials(old);
  server.onMethod("tools/list", Answer::http(401, R"({"error":"unauthorized"})"));
  Outcome o = run({"login", "--api-key=bad-key", "--json"});
  EXPECT_EQ(o.code, 3);
  EXPECT_NE(o.out.find("\"code\": \"INVALID_API_KEY\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"message\": \"Tessolvane rejected this API key (invalid, inactive, or the "
                       "plan has no API/MCP access); nothing was saved\""),
            std::string::npos);
  EXPECT_NE(o.out.find("\"hint\": \"Check the key at " + server.url() +
                       "/app/access, or run `tessolvane login` to sign in with your browser.\""),
            std::string::npos);
  EXPECT_EQ(readCredentials(), old);
}

// Follows a sign-in over an existing one: the new tokens are saved, the old refresh token is
// revoked, and the next command authenticates with the new access token.
TEST_F(BrowserLoginTest, SignsInAndLaterCommandsUseTheToken) {
  scriptOAuth();
  // This record supplies old-at and old-rt, the tokens that the sign-in is about to replace.
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  Outcome o = browserLogin();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Signed in to " + server.url() + ".\n");
  EXPECT_NE(o.err.find("Not opening a browser (--no-browser). Waiting for sign-in on"),
            std::string::npos)
      << o.err;
  const std::string saved = readCredentials();
  EXPECT_NE(saved.find(R"("auth_type":"oauth")"), std::string::npos);
  EXPECT_NE(saved.find(R"("access_token":"new-at","refresh_token":"new-rt")"), std::string::npos);
  // The replaced sign-in was revoked, once.
  int revokes = 0;
  for (const auto& r : server.requests()) {
    if (r.path == "/revoke") {
      ++revokes;
      // The exact body shows that the old refresh token is revoked, not the one just issued.
      EXPECT_EQ(r.body, "client_id=cid&token=old-rt");
    }
  }
  EXPECT_EQ(revokes, 1);

  // Forgets the sign-in's own requests, so that the first initialize found below belongs to
  // whoami.
  server.clearRequests();
  ASSERT_EQ(run({"whoami"}).code, 0);
  EXPECT_EQ(server.calls("initialize").at(0).header("Authorization"), "Bearer new-at");
}

// A transport that cancels `ctx` once the answer to a request for `path` has arrived: an
// interrupt that comes just after the service answered.
class InterruptAfter : public mcpclient::Transport {
 public:
  // The context given here must share its cancellation with the one the command runs under, or
  // cancelling it would not reach the command.
  InterruptAfter(std::string path, base::Context ctx)
      : path_(std::move(path)), ctx_(std::move(ctx)) {}
  // The request runs to its end first and only then is the context cancelled, so the caller gets a
  // complete answer together with a cancelled context. The path is matched against the end of the
  // URL, so a URL with a query after the path would not trigger it.
  base::Result<mcpclient::Response> roundTrip(const base::Context& ctx,
                                              const mcpclient::Request& req) override {
    auto answer = curl_->roundTrip(ctx, req);
    if (req.url.ends_with(path_)) ctx_.cancel();
    return answer;
  }

 private:
  std::string path_;
  base::Context ctx_;
  std::shared_ptr<mcpclient::Transport> curl_ = mcpclient::curlTransport();
};

TEST_F(BrowserLoginTest, AnInterruptAfterTheCodeExchangeKeepsTheNewSignIn) {
  // The service issued the grant when it answered the exchange, and it exists nowhere else: it
  // is saved, and the command then ends as an interrupt ends it.
  scriptOAuth();
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  // The same context goes to the transport, which cancels it, and to the command, which has to
  // notice.
  const base::Context ctx = base::Context::background().withCancel();
  Outcome o = browserLogin(
      [&](env& e) {
        // Replaces the command's HTTP client before it starts. The interrupt is tied to the /token
        // answer and not to a timer, so the test does not depend on timing.
        e.httpClient = std::make_shared<mcpclient::HTTPClient>(
            std::make_shared<InterruptAfter>("/token", ctx), std::chrono::seconds(30));
      },
      ctx);
  // The command still counts as interrupted: it exits with 1 and prints no success line, although
  // the tokens asserted below are already on disk.
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_TRUE(o.err.ends_with("error: canceled\n")) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(readCredentials().find(R"("access_token":"new-at","refresh_token":"new-rt")"),
            std::string::npos)
      << readCredentials();
}

// Pins the exact registration body: no client secret, a loopback redirect address, and the
// refresh_token grant that later refreshes depend on.
TEST_F(BrowserLoginTest, RegistersAPublicClient) {
  scriptOAuth();
  Outcome o = browserLogin();
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<standin::Recorded> registrations;
  for (const auto& r : server.requests()) {
    if (r.path == "/register") registrations.push_back(r);
  }
  ASSERT_EQ(registrations.size(), 1u);
  auto redirect =
      std::regex_replace(registrations[0].body, std::regex(R"(:\d+/callback)"), ":PORT/callback");
  EXPECT_EQ(redirect,
            R"({"client_name":"Tessolvane CLI","redirect_uris":["http://127.0.0.1:PORT/callback"],)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code",)"
            R"("refresh_token"],"response_types":["code"]})");
  EXPECT_EQ(registrations[0].header("Content-Type"), "application/json");
}

// A server that hands out a client secret has registered the wrong kind of client. The second case
// shows that the secret alone is enough for a refusal, even when the server names no
// authentication method; the message then leaves out the part in brackets.
TEST_F(BrowserLoginTest, ConfidentialRegistrationIsRefusedBeforeTheBrowserOpens) {
  struct Case {
    std::string registration, because;
  } cases[] = {
      {R"({"client_id":"cid","client_secret":"s3cret",)"
       R"("token_endpoint_auth_method":"client_secret_post"})",
       " (token_endpoint_auth_method \"client_secret_post\")"},
      {R"({"client_id":"cid","client_secret":"s3cret"})", ""},
  };
  scriptOAuth("", cases[0].registration);
  // Queued behind the answer scripted above, so the first login receives the first registration
  // and the second login the other.
  server.on("POST", "/register", Answer::http(201, cases[1].registration));
  const std::string saved = oauthRecord(server.url(), "2030-01-01T00:00:00Z");
  writeCredentials(saved);
  // On X11 systems DISPLAY tells a program that a screen is available. With it set, a missing
  // screen cannot be the reason why no browser opened.
  vars["DISPLAY"] = ":0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registration);
    bool opened = false;
    Outcome o = run({"login"}, "", true, [&opened](env& e) {
      // Stands in for the real browser launcher, noting the call and reporting success.
      e.openBrowser = [&opened](const std::string&) {
        opened = true;
        return base::Error();
      };
    });
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err,
              "error: register MCP client: the authorization server registered a confidential "
              "client" +
                  c.because +
                  ", which must authenticate with a client secret; this sign-in needs a public "
                  "client without a secret (token_endpoint_auth_method \"none\")\n"
                  "hint: Retry `tessolvane login`, or use `tessolvane login --api-key` where a "
                  "browser is not available.\n");
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(opened);
    EXPECT_EQ(readCredentials(), saved);
  }
  // Neither login got as far as exchanging a code, and the existing sign-in was not revoked for a
  // replacement that never came.
  for (const auto& r : server.requests()) {
    EXPECT_TRUE(r.path != "/token" && r.path != "/revoke") << r.path;
  }
}

// Two ways to find out that a token is no longer good: its saved expiry has passed, which leads to
// a refresh before any other request, or the server answers 401, which leads to one refresh and
// one repeat.
TEST_F(BrowserLoginTest, ExpiredTokenIsRefreshedOnceAnd401RepeatsOnce) {
  scriptOAuth();
  writeCredentials(oauthRecord(server.url(), "2020-01-01T00:00:00Z"));
  ASSERT_EQ(run({"whoami"}).code, 0);
  auto reqs = server.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/token");
  EXPECT_NE(reqs[0].body.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_EQ(server.calls("initialize").at(0).header("Authorization"), "Bearer new-at");

  // A refused token: one refresh, one repeat.
  server.clearRequests();
  // The saved expiry lies later than in the first half, so the command tries old-at first and
  // learns of the refusal only from the server.
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  // The two answers are served in order: a 401 for the first initialize and a normal result for
  // the repeat.
  server.onMethod("initialize", Answer::http(401, R"({"error":"unauthorized"})"));
  server.onMethod("initialize",
                  Answer::result(R"({"protocolVersion":"2025-06-18","serverInfo":{"name":"s",)"
                                 R"("version":"1"}})"));
  ASSERT_EQ(run({"whoami"}).code, 0);
  auto inits = server.calls("initialize");
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].header("Authorization"), "Bearer old-at");
  EXPECT_EQ(inits[1].header("Authorization"), "Bearer new-at");
  int tokens = 0;
  // The comparison adds 1 for a token request and 0 for others.
  for (const auto& r : server.requests()) tokens += r.path == "/token";
  EXPECT_EQ(tokens, 1);
}

// Another window saves a sign-in or a key while a refresh is on its way: what it saved is kept,
// and the command says why it stopped.
TEST_F(AuthTest, ARefreshKeepsWhatAnotherWindowSavedMeanwhile) {
  const std::string base = server.url();
  const struct {
    std::string name, saved, message;
  } cases[] = {
      {"a newer sign-in",
       R"({"version":1,"auth_type":"oauth","base_url":")" + base + R"(","oauth":{"mcp_url":")" +
           base + R"(/mcp","client_id":"cid-2","token_endpoint":")" + base +
           R"(/token","access_token":"newer-at","refresh_token":"newer-rt",)"
           R"("expires_at":"2030-01-01T00:00:00Z"},"saved_at":"2026-12-02T00:00:00Z"})"
           "\n",
       "a newer sign-in replaced this one while it was refreshing and was kept; run the command "
       "again"},
      {"an API key", apiKeyRecord(base),
       "the saved sign-in changed while refreshing; run the command again"},
  };
  // The callback below captures this variable by reference, so assigning it in the loop changes
  // what the next refresh finds on disk.
  std::string saved;  // what the other window writes as the service receives the refresh
  Answer refreshed = Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                                       R"("token_type":"Bearer","expires_in":3600})");
  // Writing on arrival places the change in the critical gap: after the command has read the
  // expired record, and before it can save the refreshed one.
  refreshed.onArrival = [&] { writeCredentials(saved); };
  server.on("POST", "/token", std::move(refreshed));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the run, because the callback reads it while the command is waiting for
    // its answer.
    saved = c.saved;
    server.clearRequests();
    writeCredentials(oauthRecord(base, "2020-01-01T00:00:00Z"));
    Outcome o = run({"whoami"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "error: save refreshed Tessolvane sign-in: " + c.message + "\n");
    EXPECT_EQ(readCredentials(), c.saved);
    // The refresh was the only request: having lost the race, the command does not carry on with
    // the tokens it received.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/token");
  }
}

// Both servers run on the same machine but on different ports, and an origin is scheme, host and
// port together, so the second one counts as foreign. The sign-in stops before that address is
// contacted.
TEST_F(BrowserLoginTest, TokenEndpointOnAnotherOriginIsRefused) {
  standin::Server other;
  scriptOAuth(other.url() + "/token");
  Outcome o = run({"login", "--no-browser"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "error: refusing to sign in: token_endpoint: the server advertised \"" +
                       other.url() + "/token\", which is not an address on " + server.url() +
                       "\nhint: Check --base-url (or TESSOLVANE_BASE_URL): Tessolvane's sign-in "
                       "endpoints must be on the server you named.\n");
  EXPECT_TRUE(other.requests().empty());
}

// A refresh token, an authorization code or a revocation never leaves the service's origin, not
// even by a redirect that carries the body along (307 and 308); a redirect within the origin is
// still followed. The address refused is shown with its password hidden.
TEST_F(BrowserLoginTest, ARefreshIsNotRedirectedOffTheServicesOrigin) {
  // Used only after the loop, for the redirect that stays within the origin.
  const std::string saved = oauthRecord(server.url(), "2020-01-01T00:00:00Z");
  const struct {
    int status;
    std::string userInfo, shown;
  } cases[] = {{307, "", ""}, {308, "", ""}, {307, "who:pa55word@", "who:xxxxx@"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.userInfo);
    standin::Server other;
    // The foreign server would answer with valid tokens, so following the redirect would succeed
    // and show up as a request here and as a changed credentials file.
    other.on("POST", "/token",
             Answer::http(200, R"({"access_token":"their-at","refresh_token":"their-rt",)"
                               R"("token_type":"Bearer","expires_in":3600})"));
    const std::string otherHost = other.url().substr(std::string_view("http://").size());
    standin::Server service;
    service.on(
        "POST", "/token",
        Answer::http(c.status, "", {{"Location", "http://" + c.userInfo + otherHost + "/token"}}));
    vars["TESSOLVANE_BASE_URL"] = service.url();
    writeCredentials(oauthRecord(service.url(), "2020-01-01T00:00:00Z"));
    const std::string before = readCredentials();
    // Runs both output forms, since the error takes a different route in each: stderr for plain
    // text, stdout for JSON. The password must be absent from both streams either way.
    for (bool json : {false, true}) {
      Outcome o = run(json ? std::vector<std::string>{"whoami", "--json"}
                           : std::vector<std::string>{"whoami"});
      EXPECT_EQ(o.code, 1) << o.err;
      const std::string want = "refusing to contact http://" + c.shown + otherHost +
                               "/token: the token endpoint redirected off the service's origin " +
                               service.url();
      EXPECT_NE((json ? o.out : o.err).find(want), std::string::npos) << o.out << o.err;
      EXPECT_EQ((o.out + o.err).find("pa55word"), std::string::npos) << o.out << o.err;
    }
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(service.calls("initialize").empty());
    // After two failed refreshes the old record is still there, so the user can try again once the
    // service is right.
    EXPECT_EQ(readCredentials(), before);
  }

  // Within the origin the redirect is followed and the new tokens are used and kept.
  vars["TESSOLVANE_BASE_URL"] = server.url();
  writeCredentials(saved);
  // A relative Location resolves against the address just requested, so it stays on the same
  // origin. Status 308 keeps the method and the body, so the refresh token reaches the second
  // path.
  server.on("POST", "/token", Answer::http(308, "", {{"Location", "/token-elsewhere"}}));
  server.on("POST", "/token-elsewhere",
            Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                              R"("token_type":"Bearer","expires_in":3600})"));
  ASSERT_EQ(run({"whoami"}).code, 0);
  EXPECT_EQ(server.calls("initialize").at(0).header("Authorization"), "Bearer new-at");
  EXPECT_NE(readCredentials().find(R"("refresh_token":"new-rt")"), std::string::npos);
}

// Logging out has a local half and a remote half. When the redirect is refused, the file is still
// removed and the exit code is 0, while the report says that the server side was not revoked and
// why.
TEST_F(AuthTest, LogoutDoesNotFollowARevocationOffTheServicesOrigin) {
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    standin::Server other;
    other.on("POST", "/revoke", Answer::http(200, "{}"));
    standin::Server service;
    service.on("POST", "/revoke",
               Answer::http(status, "", {{"Location", other.url() + "/revoke"}}));
    vars["TESSOLVANE_BASE_URL"] = service.url();
    writeCredentials(oauthRecord(service.url(), "2030-01-01T00:00:00Z"));
    Outcome o = run({"logout", "--json"});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("\"removed\": true"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"revoked\": false"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"revoke_error\": \"refusing to contact " + other.url() +
                         "/revoke: the revocation endpoint redirected off the service's origin " +
                         service.url()),
              std::string::npos)
        << o.out;
    EXPECT_TRUE(other.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
  }

  // Within the origin the redirect is followed.
  server.on("POST", "/revoke", Answer::http(307, "", {{"Location", "/revoke-here"}}));
  server.on("POST", "/revoke-here", Answer::http(200, "{}"));
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  Outcome o = run({"logout", "--json"});
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("\"revoked\": true"), std::string::npos) << o.out;
  // One request for the original address and one for the redirect's target; the second must still
  // carry the refresh token in its body.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].body.find("token=old-rt"), std::string::npos);
}

// Revoking the replaced sign-in is secondary to the new one: when the revocation is redirected to
// a foreign origin it is dropped, and the login still succeeds and is saved.
TEST_F(BrowserLoginTest, ASignInItReplacesIsNotRevokedOffTheServicesOrigin) {
  standin::Server other;
  other.on("POST", "/revoke", Answer::http(200, "{}"));
  scriptOAuth("", R"({"client_id":"cid"})", "",
              Answer::http(308, "", {{"Location", other.url() + "/revoke"}}));
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  Outcome o = browserLogin();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(readCredentials().find(R"("refresh_token":"new-rt")"), std::string::npos);
  EXPECT_TRUE(other.requests().empty());
}

// The protected-resource metadata must describe the service's MCP URL (or its origin).
TEST_F(BrowserLoginTest, MetadataOfAnotherResourceStopsTheSignIn) {
  standin::Server other;
  // The third argument is the resource the metadata claims to describe; here it is the MCP address
  // of a different server.
  scriptOAuth("", R"({"client_id":"cid"})", other.url() + "/mcp");
  Outcome o = run({"login", "--no-browser"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err.rfind("error: discover Tessolvane MCP authorization: the protected-resource "
                        "metadata is for \"" +
                            other.url() + "/mcp\", not for " + server.url() + "/mcp\n",
                        0),
            0u)
      << o.err;
  // The mismatch is caught during discovery, before a client is registered, so the failed login
  // leaves nothing on the server or on disk.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/register");
  EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(BrowserLoginTest, MetadataOfThisResourceSignsIn) {
  // A trailing "/" does not count.
  scriptOAuth("", R"({"client_id":"cid"})", server.url() + "/mcp/");
  Outcome o = browserLogin();
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(readCredentials().find(R"("refresh_token":"new-rt")"), std::string::npos);
}

// Goes through logout for each kind of saved state: none, an API key, and a browser sign-in whose
// revocation fails. All count as success, because the goal is that no saved credentials remain.
TEST_F(AuthTest, Logout) {
  // No file.
  Outcome none = run({"logout"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "Not signed in; no saved credentials to remove.\n");
  Outcome noneJSON = run({"logout", "--json"});
  EXPECT_EQ(noneJSON.out,
            "{\n  \"credentials_path\": \"" + inJSON(credentialsFile()) +
                "\",\n  \"ok\": true,\n  \"removed\": false,\n  \"revoked\": false\n}\n");

  // An API-key record, with the environment note.
  writeCredentials(apiKeyRecord(server.url()));
  // Logout can delete the file but not a variable in the user's shell, so the output has to warn
  // that commands will go on authenticating with it.
  vars["TESSOLVANE_API_KEY"] = "still-here";
  Outcome key = run({"logout"});
  EXPECT_EQ(key.out, "Signed out; removed " + credentialsFile() + ".\n");
  EXPECT_EQ(key.err, "The API key itself is still active; revoke or rotate it at " + server.url() +
                         "/app/access if needed.\nNote: TESSOLVANE_API_KEY is still set in your "
                         "environment and will keep authenticating.\n");
  EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
  // Written again because the run before it removed the file.
  writeCredentials(apiKeyRecord(server.url()));
  Outcome keyJSON = run({"logout", "--json"});
  EXPECT_EQ(keyJSON.out,
            "{\n  \"auth_method\": \"api_key\",\n  \"credentials_path\": \"" +
                inJSON(credentialsFile()) +
                "\",\n  \"note\": \"TESSOLVANE_API_KEY is still set in the "
                "environment\",\n  \"ok\": true,\n  \"removed\": true,\n  \"revoked\": "
                "false\n}\n");
  vars.erase("TESSOLVANE_API_KEY");
  // An API key is not revoked by logout, so no request was made in any run up to here.
  EXPECT_TRUE(server.requests().empty());

  // A browser sign-in whose revocation fails: the file goes anyway, with a warning.
  server.on("POST", "/revoke", Answer::http(500, R"({"error":"server_error"})"));
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  Outcome oauth = run({"logout"});
  EXPECT_EQ(oauth.code, 0);
  EXPECT_EQ(oauth.out, "Signed out; removed " + credentialsFile() + ".\n");
  // Checks only the start of the warning; the reason in the brackets is looked at through the JSON
  // report below.
  EXPECT_EQ(oauth.err.rfind("warning: the server did not confirm revoking the sign-in (", 0), 0u)
      << oauth.err;
  EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z"));
  Outcome oauthJSON = run({"logout", "--json"});
  EXPECT_NE(oauthJSON.out.find("\"revoke_error\": \"server returned HTTP 500"), std::string::npos)
      << oauthJSON.out;
  EXPECT_NE(oauthJSON.out.find("\"revoked\": false"), std::string::npos);
}

// Here the foreign address comes from the saved record itself and not from a redirect, so it is
// refused before any revocation request goes out. The file is removed all the same.
TEST_F(AuthTest, LogoutNeverSendsTheRefreshTokenOffTheServersOrigin) {
  standin::Server elsewhere;
  writeCredentials(oauthRecord(server.url(), "2030-01-01T00:00:00Z", elsewhere.url() + "/revoke"));
  Outcome o = run({"logout", "--json"});
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_NE(o.out.find("\"removed\": true"), std::string::npos);
  EXPECT_NE(o.out.find("\"revoke_error\": \"not revoking the sign-in: the server advertised"),
            std::string::npos)
      << o.out;
}

TEST_F(AuthTest, LogoutGoesOnWhenTheLockCannotBeHadForAnotherReason) {
  // A lock file the command cannot open: logout removes the sign-in anyway.
  writeCredentials(apiKeyRecord(server.url()));
  // A directory in the place of the lock file makes opening it as a file fail. That differs from a
  // lock held by another process, and it does not depend on file modes.
  std::filesystem::create_directory(credentialsFile() + ".lock");
  Outcome o = run({"logout", "--json"});
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find("\"removed\": true"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(credentialsFile()));
}

// whoami combines two sources: the account_info tool gives the plan and organization name, and the
// usage endpoint gives the credits and the daily allowance.
TEST_F(AuthTest, WhoamiWithUsageAndAccount) {
  vars["TESSOLVANE_API_KEY"] = "k";
  // The figures differ from those of the usage endpoint on purpose of comparison: 7 credits and 4
  // of 10 pages here, 1250 and none there. The output shows 1250 and none, so usage wins. The
  // qiv_hidden tool is left out of both the list and the count, giving 2 tools from 3.
  server.setCatalogue({{"account_info", "Account", "{}",
                        Answer::toolJSON(R"({"organization_id":"org_1","organization_name":"Acme",)"
                                         R"("plans":["Pro","SEO"],"trial_active":true,)"
                                         R"("credits_remaining":7,"daily_live_pages":)"
                                         R"({"limit":10,"remaining":4}})")},
                       {"web_search", "Search", "{}", Answer::toolText("{}")},
                       {"qiv_hidden", "Hidden", "{}", Answer::toolText("{}")}});
  server.on("GET", "/api/v1/auth/usage",
            Answer::http(200, R"({"data":{"credits_remaining":1250,"daily_live_limit":0,)"
                              R"("daily_live_remaining":0,"organization_id":"org_1"}})"));
  Outcome o = run({"whoami"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Server:     " + server.url() +
                       "\nSigned in:  yes, API key from TESSOLVANE_API_KEY\n"
                       "Tools:      2 available: account_info, web_search\n"
                       "Plan:       Pro, SEO (trial active)\n"
                       "Credits:    1250 remaining\n"
                       "Live pages: none included today (cached results only)\n");
  EXPECT_EQ(server.calls("tools/call").at(0).tool, "account_info");
  Outcome j = run({"whoami", "--json"});
  EXPECT_EQ(j.out, "{\n  \"account_url\": \"" + server.url() +
                       "/app/access\",\n  \"auth\": {\n    \"method\": \"api_key\",\n    "
                       "\"source\": \"env\"\n  },\n  \"authenticated\": true,\n  \"base_url\": \"" +
                       server.url() +
                       "\",\n  \"credits_remaining\": 1250,\n  \"daily_live_limit\": 0,\n  "
                       "\"daily_live_remaining\": 0,\n  \"mcp_url\": \"" +
                       server.url() +
                       "/mcp\",\n  \"note\": \"Plan, balance and allowance are read from the "
                       "account this connection is signed in to.\",\n  \"ok\": true,\n  "
                       "\"organization\": \"org_1\",\n  \"organization_name\": \"Acme\",\n  "
                       "\"plan\": \"Pro, SEO (trial active)\",\n  \"server\": {\n    \"name\": "
                       "\"tessolvane-standin\",\n    \"protocol_version\": \"2025-06-18\",\n    "
                       "\"version\": \"0.1.0\"\n  },\n  \"tools\": [\n    \"account_info\",\n    "
                       "\"web_search\"\n  ]\n}\n");
}

// With neither usage figures nor an account tool, whoami still succeeds and says what it could not
// find out. In JSON the plan, credits and organization are null.
TEST_F(AuthTest, WhoamiWithoutFigures) {
  vars["TESSOLVANE_API_KEY"] = "k";
  server.on("GET", "/api/v1/auth/usage", Answer::http(404, "{}"));
  // A key is set in the environment as well, and the output names --api-key as the source, so the
  // flag takes precedence.
  Outcome o = run({"whoami", "--api-key", "flag-key"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Server:     " + server.url() +
                       "\nSigned in:  yes, API key from --api-key\n"
                       "Tools:      0 available: \n"
                       "Plan:       not reported by the server\n"
                       "Credits:    not available for this sign-in; see " +
                       server.url() + "/app/access\n");
  Outcome j = run({"whoami", "--json"});
  EXPECT_NE(j.out.find("\"credits_remaining\": null"), std::string::npos);
  EXPECT_NE(j.out.find("\"plan\": null"), std::string::npos);
  EXPECT_NE(j.out.find("\"organization\": null"), std::string::npos);
  EXPECT_NE(j.out.find("\"note\": \"Credits could not be read for this sign-in; see the "
                       "dashboard.\""),
            std::string::npos);
  // The allowance keys are left out altogether, unlike the credits, which are present as null.
  EXPECT_EQ(j.out.find("daily_live"), std::string::npos);
}

// The usage endpoint alone is enough for credits and allowance: a limit of 10 with 3 remaining
// prints as "3 of 10 left today". Only the plan name is missing, and the note says so.
TEST_F(AuthTest, WhoamiWithUsageButNoAccount) {
  vars["TESSOLVANE_API_KEY"] = "k";
  server.on("GET", "/api/v1/auth/usage",
            Answer::http(200, R"({"data":{"credits_remaining":5,"daily_live_limit":10,)"
                              R"("daily_live_remaining":3}})"));
  Outcome u = run({"whoami"});
  EXPECT_NE(u.out.find("Credits:    5 remaining\nLive pages: 3 of 10 left today (UTC)\n"),
            std::string::npos)
      << u.out;
  Outcome uj = run({"whoami", "--json"});
  EXPECT_NE(uj.out.find("The plan name is not reported over the API; see the dashboard."),
            std::string::npos);
}

// The usage request carries the API key, so a redirect is not followed even to the same server.
// whoami treats the redirect as missing figures and still exits with 0.
TEST_F(AuthTest, UsageRequestFollowsNoRedirect) {
  standin::Server elsewhere;
  vars["TESSOLVANE_API_KEY"] = "secret";
  server.on("GET", "/api/v1/auth/usage",
            Answer::http(302, "", {{"Location", server.url() + "/moved"}}));
  EXPECT_EQ(run({"whoami"}).code, 0);
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/moved");
}

}  // namespace
}  // namespace tessolvane
