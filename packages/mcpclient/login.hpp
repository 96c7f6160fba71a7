// The browser sign-in: a loopback listener for the redirect, discovery, client registration,
// the authorization URL with PKCE, the wait for the code (callback or pasted address), and the
// code exchange.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/oauth.hpp"

namespace mcpclient {

struct LoginConfig {
  std::string MCPURL;      // made canonical with CanonicalMCPURL
  std::string ClientName;  // empty: "Tessolvane MCP client"
  // Discovery, registration and the code exchange; null: a client with a 20-second time-out.
  std::shared_ptr<const mcpclient::HTTPClient> HTTPClient;
  std::string ListenAddr;     // a loopback "host:port"; empty: "127.0.0.1:0"
  base::Duration Timeout{0};  // the longest wait for the code; below 1 ns: 5 minutes
  std::string LoginCommand;   // named in the time-out message; empty: "login"
  // Called with the authorization URL and the redirect URI once the listener is up.
  std::function<void(const std::string& authURL, const std::string& redirectURI)> Present;
  // A file descriptor pasted redirect addresses are read from, line by line (standard input in
  // a console), or -1 for none. Reading stops before Login returns, so nothing more is taken
  // from it than the lines read while waiting.
  int ManualInput = -1;
};

// Runs one complete browser sign-in and returns the new sign-in; on failure the state is empty.
base::Result<OAuthState> Login(const base::Context& ctx, const LoginConfig& cfg);

}  // namespace mcpclient
