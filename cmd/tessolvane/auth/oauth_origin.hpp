// Keeping the browser sign-in on the service's own origin.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "packages/base/error.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {

// "scheme://host:port" in lower case with the default port filled in, or "" for anything that
// is not an http(s) URL with a host and without user information.
std::string originOf(std::string_view url);

// A transport that passes on only requests to one origin.
class originPinned : public mcpclient::Transport {
 public:
  originPinned(std::string origin, std::shared_ptr<mcpclient::Transport> next)
      : origin_(std::move(origin)), next_(std::move(next)) {}
  base::Result<mcpclient::Response> roundTrip(const base::Context& ctx,
                                              const mcpclient::Request& req) override;

 private:
  std::string origin_;
  std::shared_ptr<mcpclient::Transport> next_;
};

// A copy of the client whose every hop (redirects included) may only reach the URL's origin.
std::shared_ptr<mcpclient::HTTPClient> pinnedToOrigin(const mcpclient::HTTPClient& client,
                                                      std::string_view url);

base::Error checkEndpoint(std::string_view mcpURL, std::string_view advertised);
base::Error validateMetadata(std::string_view mcpURL, std::string_view issuer,
                             std::string_view authorizationEndpoint, std::string_view tokenEndpoint,
                             std::string_view registrationEndpoint,
                             std::string_view revocationEndpoint);

// The URL with any password replaced by "xxxxx".
std::string redactedURL(std::string_view url);

}  // namespace tessolvane
