// Keeping the browser sign-in on the service's own origin.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/origin.hpp"

namespace tessolvane {

// The one test of an origin, shared with the HTTP layer.
using mcpclient::originOf;

// A transport that passes on only requests to one origin. `endpoint` names, in a refusal, what
// the pinned client talks to ("the token endpoint"); without one the refusal speaks of the
// sign-in's endpoints.
class originPinned : public mcpclient::Transport {
 public:
  originPinned(std::string origin, std::shared_ptr<mcpclient::Transport> next,
               std::string endpoint = {})
      : origin_(std::move(origin)), next_(std::move(next)), endpoint_(std::move(endpoint)) {}
  base::Result<mcpclient::Response> roundTrip(const base::Context& ctx,
                                              const mcpclient::Request& req) override;

 private:
  std::string origin_;
  std::shared_ptr<mcpclient::Transport> next_;
  std::string endpoint_;
};

// A copy of the client whose every hop (redirects included) may only reach the URL's origin.
// Every request that carries a refresh token or an authorization code goes through one.
std::shared_ptr<mcpclient::HTTPClient> pinnedToOrigin(const mcpclient::HTTPClient& client,
                                                      std::string_view url,
                                                      std::string endpoint = {});

base::Error checkEndpoint(std::string_view mcpURL, std::string_view advertised);
base::Error validateMetadata(std::string_view mcpURL, std::string_view issuer,
                             std::string_view authorizationEndpoint, std::string_view tokenEndpoint,
                             std::string_view registrationEndpoint,
                             std::string_view revocationEndpoint);

// The URL with any password replaced by "xxxxx".
std::string redactedURL(std::string_view url);

}  // namespace tessolvane
