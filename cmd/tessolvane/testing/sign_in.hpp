// The stand-in's answers for a browser sign-in up to the token exchange: the protected resource
// names the stand-in as its authorization server, whose metadata points its authorize, token and
// registration endpoints at the stand-in, and registration gives the client id "cid".
#pragma once

#include <string>

#include "tests/standin/standin.hpp"

namespace tessolvane::testing {

inline void answerSignInDiscovery(standin::Server& server) {
  using standin::Answer;
  const std::string base = server.url();
  server.on("GET", "/.well-known/oauth-protected-resource/mcp",
            Answer::http(200, R"({"authorization_servers":[")" + base + "\"]}"));
  server.on(
      "GET", "/.well-known/oauth-authorization-server",
      Answer::http(200, R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                            R"(/authorize","token_endpoint":")" + base +
                            R"(/token","registration_endpoint":")" + base + R"(/register"})"));
  server.on("POST", "/register", Answer::http(201, R"({"client_id":"cid"})"));
}

}  // namespace tessolvane::testing
