// The sign-in tests' shared parts: saved records, and the stand-in scripted for a browser sign-in
// that the test itself finishes as the browser would.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "cmd/tessolvane/testing/service_fixture.hpp"
#include "packages/base/url.hpp"

namespace tessolvane::testing {

using standin::Answer;

inline const std::string signInHint =
    "Run `tessolvane login` to sign in with your browser, `tessolvane login --api-key` to save an "
    "API key, or set TESSOLVANE_API_KEY.";

// Builds the one-line JSON record of a browser sign-in, with the final newline, so a test can both
// write it as the credential file and compare the file with it afterwards. The arguments are
// pasted in unescaped and must hold no quotes or backslashes. A past `expiresAt`, such as
// 2020-01-01T00:00:00Z, makes `whoami` refresh at `base` + /token. An empty `revocation` leaves
// its member out.
inline std::string oauthRecord(const std::string& base, const std::string& expiresAt,
                               const std::string& revocation = "") {
  std::string rec = R"({"version":1,"auth_type":"oauth","base_url":")" + base +
                    R"(","oauth":{"mcp_url":")" + base + R"(/mcp","client_id":"cid",)" +
                    R"("token_endpoint":")" + base + R"(/token",)";
  if (!revocation.empty()) rec += R"("revocation_endpoint":")" + revocation + R"(",)";
  rec += R"("access_token":"old-at","refresh_token":"old-rt","expires_at":")" + expiresAt +
         R"("},"saved_at":"2026-12-01T00:00:00Z"})";
  return rec + "\n";
}

// Pastes `base` and `key` in unescaped too, so neither may hold a quote or a backslash.
inline std::string apiKeyRecord(const std::string& base, const std::string& key = "saved-key") {
  return R"({"version":1,"auth_type":"api_key","base_url":")" + base + R"(","api_key":")" + key +
         R"(","saved_at":"2026-12-01T00:00:00Z"})"
         "\n";
}

class AuthTest : public ServiceTest {};

// A test calls `scriptOAuth` before it runs a command, since discovery, registration and the token
// exchange are all answered by `server`.
class BrowserLoginTest : public ServiceTest {
 protected:
  // `resource` is the protected-resource metadata's member, left out when empty.
  void scriptOAuth(const std::string& tokenEndpoint = "",
                   const std::string& registration = R"({"client_id":"cid"})",
                   const std::string& resource = "", Answer revoke = Answer::http(200, "{}")) {
    const std::string base = server.url();
    // The member carries its own trailing comma, so the object stays valid JSON either way: with
    // `resource` X it reads {"resource":"X","authorization_servers":[...]}, without it the list
    // comes first.
    const std::string member = resource.empty() ? "" : R"("resource":")" + resource + "\",";
    server.on("GET", "/.well-known/oauth-protected-resource/mcp",
              Answer::http(200, "{" + member + R"("authorization_servers":[")" + base + "\"]}"));
    // `tokenEndpoint` changes only the address advertised here; the /token answer below is still
    // scripted on this server.
    server.on(
        "GET", "/.well-known/oauth-authorization-server",
        Answer::http(200, R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                              R"(/authorize","token_endpoint":")" +
                              (tokenEndpoint.empty() ? base + "/token" : tokenEndpoint) +
                              R"(","registration_endpoint":")" + base +
                              R"(/register","revocation_endpoint":")" + base + R"(/revoke"})"));
    server.on("POST", "/register", Answer::http(201, registration));
    server.on("POST", "/token",
              Answer::http(200, R"({"access_token":"new-at","refresh_token":"new-rt",)"
                                R"("token_type":"Bearer","expires_in":3600})"));
    server.on("POST", "/revoke", std::move(revoke));
  }

  // Runs `login --no-browser --port P` under `ctx`, with the env changed by `adjust`, and plays
  // the browser: reads the printed address and follows it to the loopback callback.
  Outcome browserLogin(std::function<void(env&)> adjust = nullptr,
                       const base::Context& ctx = base::Context::background()) {
    // Picked up front because the command's `--port` and the browser thread's callback must name
    // the same port.
    const int port = freePort();
    EXPECT_GT(port, 0);
    auto errBuf = std::make_shared<testing::SharedBuf>();
    auto errStream = std::make_shared<std::ostream>(errBuf.get());
    Outcome o;
    std::thread browser([&] {
      // The closing newline in the pattern keeps a half-written address from matching.
      const std::regex address(R"(\n  (http://\S+/authorize\?\S+)\n)");
      // 500 tries 10 ms apart give up after about five seconds, so the join below returns even
      // when the command ends without printing an address.
      for (int i = 0; i < 500; ++i) {
        std::smatch m;
        // A named copy, because the matches in `m` point into it.
        const std::string text = errBuf->str();
        if (std::regex_search(text, m, address)) {
          auto u = base::parseURL(m[1].str());
          std::string state, redirect;
          for (const auto& [k, v] : base::parseQuery(u->rawQuery)) {
            if (k == "state") state = v;
            if (k == "redirect_uri") redirect = v;
          }
          httplib::Client cb("127.0.0.1", port);
          auto res = cb.Get(("/callback?code=the-code&state=" + state).c_str());
          EXPECT_TRUE(res && res->status == 200);
          EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(port) + "/callback");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ADD_FAILURE() << "no sign-in address printed";
    });
    // Blocks until the command ends, which is why the browser already runs on its own thread.
    o = run(
        {"login", "--no-browser", "--port", std::to_string(port)}, "", true,
        [&](env& e) {
          if (adjust) adjust(e);
          // Set after `adjust`, so the stream the browser thread polls can't be replaced by a
          // test.
          e.err = errStream.get();
        },
        ctx);
    // The thread uses this function's locals by reference and must end before they go.
    browser.join();
    // The command's error output went to `errBuf`, so it is copied into the outcome for the tests
    // to read.
    o.err = errBuf->str();
    return o;
  }
};

}  // namespace tessolvane::testing
