// OAuth 2.1 steps of the browser sign-in: the MCP URL check, endpoint discovery, dynamic client
// registration, PKCE, the two token grants and revocation, and the saved result of a sign-in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/mcpclient/http.hpp"
#include "packages/mcpclient/origin.hpp"

namespace json {
class Value;
}

namespace mcpclient {

// One saved browser sign-in (the "oauth" member of the credential file).
struct OAuthState {
  std::string MCPURL;              // mcp_url: the canonical MCP URL (also every grant's resource)
  std::string ClientID;            // client_id
  std::string TokenEndpoint;       // token_endpoint
  std::string RevocationEndpoint;  // revocation_endpoint, left out when empty
  std::string AccessToken;         // access_token
  std::string RefreshToken;        // refresh_token
  base::Time ExpiresAt;            // expires_at, written as "2026-01-01T10:00:00Z" (UTC)

  // MCP URL, client id, token endpoint and refresh token are all set (a refresh restores the
  // access token and expiry).
  bool Complete() const;
  // The stored revocation endpoint, else the token endpoint with "/token" replaced by "/revoke".
  std::string RevocationURL() const;

  bool operator==(const OAuthState&) const = default;
};

// The state as its JSON object, members in the order of the fields.
json::Value oauthStateToJSON(const OAuthState& state);
// Reads the state from its JSON object; false when a member has the wrong type (or expires_at is
// not a time such as "2026-01-01T10:00:00Z", with an optional fraction and "Z" or an offset).
// Absent and null members leave their fields empty.
bool oauthStateFromJSON(const json::Value& v, OAuthState& state);

// Authorization-server metadata; other members of the document are ignored.
struct ServerMetadata {
  std::string Issuer;
  std::string AuthorizationEndpoint;
  std::string TokenEndpoint;
  std::string RegistrationEndpoint;
  std::string RevocationEndpoint;
};

// A valid answer of the token endpoint.
struct TokenResponse {
  std::string AccessToken;
  std::string RefreshToken;
  std::string TokenType;
  int64_t ExpiresIn = 0;  // seconds
};

// An OAuth endpoint answered with an unexpected status.
class OAuthError : public base::ErrorValue {
 public:
  OAuthError(int status, std::string code = {}, std::string description = {})
      : StatusCode(status), Code(std::move(code)), Description(std::move(description)) {}
  // "server returned HTTP <status>[: <code>][ (<description>)]".
  std::string message() const override;
  // The endpoint refused the request itself (400 or 401).
  bool Rejected() const { return StatusCode == 400 || StatusCode == 401; }

  int StatusCode;
  std::string Code;
  std::string Description;
};

// "Tessolvane returned an invalid token response": a token answer without both tokens, with
// another token type than bearer, or without a positive lifetime.
const base::Error& ErrInvalidTokenResponse();

// The MCP URL made canonical: http(s) with a host and no user, query or fragment; plain http
// only to a loopback host; trailing slashes removed and an empty path made "/mcp".
base::Result<std::string> CanonicalMCPURL(std::string_view text);

// Finds the authorization server of the MCP URL through the two well-known documents.
base::Result<ServerMetadata> Discover(const base::Context& ctx, const HTTPClient& client,
                                      std::string_view mcpURL);

// Dynamic client registration; returns the client id.
base::Result<std::string> RegisterClient(const base::Context& ctx, const HTTPClient& client,
                                         const std::string& registrationEndpoint,
                                         const std::string& clientName,
                                         const std::string& redirectURI);

// 32 random bytes as base64url without padding (43 characters).
base::Result<std::string> RandomValue();
// The S256 challenge of a PKCE verifier: base64url of its SHA-256, without padding.
std::string PKCEChallenge(std::string_view verifier);

// The authorization-code grant.
base::Result<TokenResponse> ExchangeCode(const base::Context& ctx, const HTTPClient& client,
                                         const std::string& tokenEndpoint, const std::string& code,
                                         const std::string& clientID,
                                         const std::string& redirectURI,
                                         const std::string& verifier, const std::string& resource);

// The refresh-token grant.
base::Result<TokenResponse> RefreshTokens(const base::Context& ctx, const HTTPClient& client,
                                          const std::string& tokenEndpoint,
                                          const std::string& refreshToken,
                                          const std::string& clientID, const std::string& resource);

// Token revocation; any answer but 200 is an OAuthError with that status.
base::Error Revoke(const base::Context& ctx, const HTTPClient& client,
                   const std::string& revocationURL, const std::string& token,
                   const std::string& clientID);

// The expiry of a token issued at `now` for `seconds`. The lifetime is clamped to 100 years,
// so a huge lifetime from a server cannot overflow the clock.
base::Time expiryAfter(base::Time now, int64_t seconds);

}  // namespace mcpclient
