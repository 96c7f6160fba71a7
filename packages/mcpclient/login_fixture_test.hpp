// The service's side of a sign-in for the login tests: discovery documents, registration and a
// token endpoint, with the callback listener's address as the browser was sent it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "packages/base/url.hpp"
#include "packages/mcpclient/login.hpp"
#include "packages/mcpclient/oauth_fixture_test.hpp"

namespace mcpclient {

using testing::Answer;
using testing::FakeServer;
using testing::Recorded;

inline base::Context bg() {
  return base::Context::background();
}

inline std::map<std::string, std::string> queryOf(const std::string& url) {
  std::map<std::string, std::string> out;
  auto u = base::parseURL(url);
  if (!u) return out;
  for (const auto& [k, v] : base::parseQuery(u->rawQuery)) out.emplace(k, v);
  return out;
}

inline std::vector<std::string> queryKeys(const std::string& url) {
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
    cfg.HTTPClient = std::make_shared<HTTPClient>(curlTransport(), std::chrono::seconds(10));
    cfg.Timeout = std::chrono::seconds(5);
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

inline const std::string kSuccess =
    "<!doctype html><title>Tessolvane connected</title><p>Tessolvane is connected. You can close "
    "this tab.</p>";
inline const std::string kFailure =
    "<!doctype html><title>Tessolvane sign-in failed</title><p>Sign-in was not completed. You "
    "can close this tab.</p>";

}  // namespace mcpclient
