/*
 * Holds the browser sign-in to a single origin, as originOf computes it. checkEndpoint and
 * validateMetadata compare advertised addresses and return an error before any of them is used,
 * while a client from pinnedToOrigin compares the URL of each request at the moment it is sent. An
 * address with an empty origin is refused by both paths, and refusals from the transport show URLs
 * only in redacted form.
 */
#include "cmd/tessolvane/auth/oauth_origin.hpp"

#include <fmt/core.h>

#include "packages/base/url.hpp"

namespace tessolvane {

std::string redactedURL(std::string_view url) {
  auto parsed = base::parseURL(url);
  if (!parsed.ok() || !parsed->hasUser) return std::string(url);
  base::URL u = *parsed;
  const size_t colon = u.user.find(':');
  // The cut is at the first colon, so a password that itself holds colons goes whole: "ann:a:b"
  // becomes "ann:xxxxx". A user name without a colon stays as it is.
  if (colon != std::string::npos) u.user = u.user.substr(0, colon) + ":xxxxx";
  return u.string();
}

base::Result<mcpclient::Response> originPinned::roundTrip(const base::Context& ctx,
                                                          const mcpclient::Request& req) {
  const std::string origin = originOf(req.url);
  // The empty test comes first because two empty origins would compare equal and let the request
  // through.
  if (!origin.empty() && origin == origin_) return next_->roundTrip(ctx, req);
  const std::string url = redactedURL(req.url);
  if (endpoint_.empty()) {
    return base::newError(
        fmt::format("refusing to contact {}: sign-in endpoints must stay on {}", url, origin_));
  }
  // A redirect count above zero means the endpoint led elsewhere, so the message blames the
  // redirect; at zero the endpoint's own address is off the origin.
  if (req.redirects > 0) {
    return base::newError(
        fmt::format("refusing to contact {}: {} redirected off the service's "
                    "origin {}",
                    url, endpoint_, origin_));
  }
  return base::newError(fmt::format("refusing to contact {}: {} is not on the service's origin {}",
                                    url, endpoint_, origin_));
}

std::shared_ptr<mcpclient::HTTPClient> pinnedToOrigin(const mcpclient::HTTPClient& client,
                                                      std::string_view url, std::string endpoint) {
  // The pin goes on a copy, so the caller's client keeps its transport and can still reach other
  // origins.
  auto pinned = std::make_shared<mcpclient::HTTPClient>(client);
  std::shared_ptr<mcpclient::Transport> next = client.transport();
  // originPinned calls its next transport without a null test, so a client that has none gets the
  // curl transport here.
  if (!next) next = mcpclient::curlTransport();
  pinned->setTransport(
      std::make_shared<originPinned>(originOf(url), std::move(next), std::move(endpoint)));
  return pinned;
}

base::Error checkEndpoint(std::string_view mcpURL, std::string_view advertised) {
  const std::string want = originOf(mcpURL);
  const std::string got = originOf(advertised);
  if (!got.empty() && got == want) return {};
  return base::newError(fmt::format("the server advertised {}, which is not an address on {}",
                                    mcpclient::quotedAddress(advertised), want));
}

base::Error validateMetadata(std::string_view mcpURL, std::string_view issuer,
                             std::string_view authorizationEndpoint, std::string_view tokenEndpoint,
                             std::string_view registrationEndpoint,
                             std::string_view revocationEndpoint) {
  const std::string want = originOf(mcpURL);
  const std::string issuerOrigin = originOf(issuer);
  if (issuerOrigin.empty() || issuerOrigin != want) {
    return base::newError(
        fmt::format("the server's issuer {} is not {}", mcpclient::quotedAddress(issuer), want));
  }
  const std::pair<std::string_view, std::string_view> endpoints[] = {
      {"authorization_endpoint", authorizationEndpoint},
      {"token_endpoint", tokenEndpoint},
      {"registration_endpoint", registrationEndpoint},
      {"revocation_endpoint", revocationEndpoint},
  };
  for (const auto& [name, value] : endpoints) {
    // Only the revocation endpoint may be left out. An empty value for one of the others still
    // goes through checkEndpoint.
    if (name == "revocation_endpoint" && value.empty()) continue;
    if (base::Error err = checkEndpoint(mcpURL, value)) return base::wrap(name, err);
  }
  return {};
}

}  // namespace tessolvane
