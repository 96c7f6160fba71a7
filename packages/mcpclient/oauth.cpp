/*
 * Carries out the separate steps of a browser sign-in to an MCP server and converts its saved
 * result to and from JSON. Discover yields the endpoints that RegisterClient and the token grants
 * take as arguments, and expiryAfter turns a token lifetime into the time an OAuthState stores.
 * JSON answers pass through doJSON, which makes an OAuthError of an unexpected status, and both
 * grants share requestTokens, while Revoke sends its request itself. No sign-in data is kept
 * between calls: the caller carries client id, verifier, redirect URI and tokens from step to
 * step.
 */
#include "packages/mcpclient/oauth.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/base/url.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {
namespace {

// 1,048,576 bytes. doJSON cuts the body to this length before parsing, so a JSON value still open
// at that point fails as malformed.
constexpr size_t kJSONLimit = 1 << 20;     // OAuth JSON answers
constexpr size_t kRevokeDrain = 64 << 10;  // revocation answers, read and discarded

// Three bytes become four characters of 6 bits each; one byte left over gives two characters and
// two give three, with no "=" added. 32 bytes are ten groups (40 characters) and two bytes left
// over (3), so 43 characters.
std::string base64URL(const unsigned char* data, size_t n) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact unpadded length, rounded up: n = 32 gives 130 / 3 = 43, n = 1 gives 6 / 3 = 2.
  out.reserve((n * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // The first byte lands in the top 8 of 24 bits. 0x4D 0x61 0x6E make 0x4D616E, which splits
    // into 19, 22, 5, 46 and prints as "TWFu".
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    // The second character holds the byte's last 2 bits followed by four zero bits: 0xFF gives 63
    // and 48, so "_w".
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    // The third character holds the last 4 bits followed by two zero bits: 0xFF 0xFF gives 63, 63,
    // 60, so "__8".
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The first mismatch a json::Reader found, as an error.
base::Error decodeError(const json::Reader& r) {
  // The fallback keeps the error from ending blank after the prefix its callers wrap around it.
  std::string why = r.firstError();
  return base::newError(why.empty() ? "invalid JSON answer" : why);
}

// Sends the request and reads its JSON answer (at most 1 MiB). The expected status gives the
// first JSON value of the body; any other status an OAuthError, filled from an OAuth error
// document when the body is one.
base::Result<json::Value> doJSON(const base::Context& ctx, const HTTPClient& client, Request req,
                                 int expected) {
  // Set here for every JSON request, replacing any limit the caller put on it.
  req.maxBody = kJSONLimit;
  auto resp = client.send(ctx, std::move(req));
  // Passed on without a prefix: the callers wrap it with the step that failed.
  if (!resp) return resp.error();
  std::string_view body = resp->body;
  // The limit is applied to the view as well, so parsing depends only on this line for its bound.
  // The view points into resp, which has to outlive it.
  if (body.size() > kJSONLimit) body = body.substr(0, kJSONLimit);
  if (resp->status == expected) {
    auto first = json::parseFirst(body);
    if (!first) return first.error();
    return std::move(first->value);
  }
  std::string code, description;
  if (auto first = json::parseFirst(body); first && first->value.isObject()) {
    // Read into temporaries so that a half-valid document gives neither text: {"error":7} with
    // status 401 becomes a plain "server returned HTTP 401".
    std::string c, d;
    json::Reader r(first->value);
    r.str("error", c).str("error_description", d);
    if (r.ok()) {
      code = std::move(c);
      description = std::move(d);
    }
  }
  return base::make<OAuthError>(resp->status, std::move(code), std::move(description));
}

// Accepts status 200 only; another 2xx is an OAuthError too.
base::Result<json::Value> getJSON(const base::Context& ctx, const HTTPClient& client,
                                  const std::string& url) {
  Request req;
  req.method = "GET";
  req.url = url;
  return doJSON(ctx, client, std::move(req), 200);
}

// Leaves maxBody alone, since the limit depends on the use: doJSON sets one for the grants and
// Revoke another.
Request formRequest(const std::string& url, const base::FormValues& form) {
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = base::formEncode(form);
  return req;
}

// Both token grants: POST the form, read a 200 answer, and accept it only when it can be used
// and refreshed later.
base::Result<TokenResponse> requestTokens(const base::Context& ctx, const HTTPClient& client,
                                          const std::string& tokenEndpoint,
                                          const base::FormValues& form) {
  // The refresh grant uses this prefix as well, so a failed refresh also reads "exchange ...".
  constexpr std::string_view kWhat = "exchange Tessolvane authorization";
  auto v = doJSON(ctx, client, formRequest(tokenEndpoint, form), 200);
  if (!v) return base::wrap(kWhat, v.error());
  TokenResponse t;
  // Absent members keep their defaults (empty text, lifetime 0) and are caught by the check below,
  // while a member of the wrong type fails here with the reader's own message.
  json::Reader r(*v);
  r.str("access_token", t.AccessToken)
      .str("refresh_token", t.RefreshToken)
      .str("token_type", t.TokenType)
      .int64("expires_in", t.ExpiresIn);
  if (!r.ok()) return base::wrap(kWhat, decodeError(r));
  // Blank tokens count as missing and the type is compared without case, so "BEARER" passes. The
  // rule covers refreshes too: an answer without a refresh token is refused, and the old one is
  // not carried over.
  if (base::trimSpace(t.AccessToken).empty() || base::trimSpace(t.RefreshToken).empty() ||
      !base::equalFold(t.TokenType, "bearer") || t.ExpiresIn <= 0) {
    // Returned without the prefix, so callers get exactly the shared error and its text.
    return ErrInvalidTokenResponse();
  }
  return t;
}

}  // namespace

// Tests for emptiness without trimming, so a field of blanks counts as set. The revocation
// endpoint is not required because RevocationURL can derive one.
bool OAuthState::Complete() const {
  return !MCPURL.empty() && !ClientID.empty() && !TokenEndpoint.empty() && !RefreshToken.empty();
}

std::string OAuthState::RevocationURL() const {
  // Trimming only decides whether there is an endpoint; the stored text is returned as it is.
  if (!base::trimSpace(RevocationEndpoint).empty()) return RevocationEndpoint;
  std::string_view base = TokenEndpoint;
  if (base.ends_with("/token")) base.remove_suffix(6);
  return std::string(base) + "/revoke";
}

json::Value oauthStateToJSON(const OAuthState& s) {
  json::Value v = json::Value::object();
  v.set("mcp_url", s.MCPURL);
  v.set("client_id", s.ClientID);
  v.set("token_endpoint", s.TokenEndpoint);
  // Leaving the member out loses nothing, since reading an absent member gives the empty string
  // back.
  if (!s.RevocationEndpoint.empty()) v.set("revocation_endpoint", s.RevocationEndpoint);
  v.set("access_token", s.AccessToken);
  v.set("refresh_token", s.RefreshToken);
  v.set("expires_at", base::formatRFC3339Nano(s.ExpiresAt));
  return v;
}

bool oauthStateFromJSON(const json::Value& v, OAuthState& s) {
  // Everything is read into a local state and moved to s at the very end, so a false return leaves
  // the caller's state unchanged.
  OAuthState out;
  std::string expires;
  // Tells an absent expiry from an empty string: the latter is still given to the time parser
  // instead of passing as absent.
  bool hasExpiry = false;
  json::Reader r(v);
  r.str("mcp_url", out.MCPURL)
      .str("client_id", out.ClientID)
      .str("token_endpoint", out.TokenEndpoint)
      .str("revocation_endpoint", out.RevocationEndpoint)
      .str("access_token", out.AccessToken)
      .str("refresh_token", out.RefreshToken);
  // The reader handles only the text members, so the expiry is looked up and type-checked by hand.
  // get is called on an object only; for other values the reader's verdict below decides.
  if (const json::Value* e = v.isObject() ? v.get("expires_at") : nullptr; e && !e->isNull()) {
    if (!e->isString()) return false;
    expires = e->text();
    hasExpiry = true;
  }
  if (!r.ok()) return false;
  if (hasExpiry) {
    auto t = base::parseRFC3339(expires);
    if (!t) return false;
    out.ExpiresAt = *t;
  }
  s = std::move(out);
  return true;
}

// Code and description are added independently, so status 403 with only the description "nope"
// gives "server returned HTTP 403 (nope)".
std::string OAuthError::message() const {
  std::string out = fmt::format("server returned HTTP {}", StatusCode);
  if (!Code.empty()) out += ": " + Code;
  if (!Description.empty()) out += " (" + Description + ")";
  return out;
}

const base::Error& ErrInvalidTokenResponse() {
  // Built on the first call, once even with several threads, and then shared: each caller gets the
  // same object to compare errors against.
  static const base::Error e = base::newError("Tessolvane returned an invalid token response");
  return e;
}

base::Result<std::string> CanonicalMCPURL(std::string_view text) {
  constexpr std::string_view kNotAbsolute = "Tessolvane MCP URL must be an absolute HTTP(S) URL";
  auto parsed = base::parseURL(base::trimSpace(text));
  if (!parsed) return base::newError(std::string(kNotAbsolute));
  base::URL u = std::move(*parsed);
  // Text without a scheme, such as "host.example/mcp", ends here with the same message as a
  // foreign scheme.
  if ((u.scheme != "https" && u.scheme != "http") || u.host.empty() || u.hasUser ||
      !u.rawQuery.empty() || u.forceQuery || !u.fragment.empty() || !u.opaque.empty()) {
    return base::newError(std::string(kNotAbsolute));
  }
  // hostname() rather than host, because IsLoopbackHost expects no port and no brackets: it
  // accepts "::1" but not "[::1]".
  if (u.scheme == "http" && !IsLoopbackHost(u.hostname())) {
    return base::newError("Tessolvane MCP must use HTTPS outside localhost");
  }
  u.path = std::string(base::trimTrailingSlashes(u.path));
  if (!u.rawPath.empty()) {
    // Keep the path as written while it still spells the trimmed path.
    u.rawPath = std::string(base::trimTrailingSlashes(u.rawPath));
    // An escaped slash at the end makes the two differ: for "/a%2F" the path is trimmed to "/a"
    // while the raw form still decodes to "/a/", so the raw form is dropped. "/a%2Fb/" keeps its
    // raw form "/a%2Fb".
    const base::Result<std::string> decoded = base::pathUnescape(u.rawPath);
    if (!decoded.ok() || *decoded != u.path) u.rawPath.clear();
  }
  // Both "" and "/" are empty after trimming. The raw form goes too, as it could not spell the new
  // path.
  if (u.path.empty()) {
    u.path = "/mcp";
    u.rawPath.clear();
  }
  return u.string();
}

namespace {

// Whether the protected-resource metadata's `resource` names the MCP URL or its origin. Letter
// case of the scheme and host, a default port and trailing slashes do not count.
bool namesResource(std::string_view resource, std::string_view mcpURL) {
  auto named = base::parseURL(resource);
  auto want = base::parseURL(mcpURL);
  if (!named.ok() || !want.ok()) return false;
  const std::string origin = originOf(resource);
  // originOf gives "" for an address it does not accept, and two empty origins would compare equal
  // without the first test.
  if (origin.empty() || origin != originOf(mcpURL)) return false;
  if (!named->rawQuery.empty() || named->forceQuery || !named->fragment.empty()) return false;
  const std::string_view path = base::trimTrailingSlashes(named->path);
  // An empty path stands for the whole origin. Otherwise the paths must be equal, not merely share
  // a beginning: "/mcp/tenant" does not name "/mcp".
  return path.empty() || path == base::trimTrailingSlashes(want->path);
}

}  // namespace

base::Result<ServerMetadata> Discover(const base::Context& ctx, const HTTPClient& client,
                                      std::string_view mcpURL) {
  auto parsed = base::parseURL(mcpURL);
  if (!parsed) return parsed.error();
  // The well-known part goes before the MCP URL's path.
  constexpr std::string_view kResource = "/.well-known/oauth-protected-resource";
  // Only scheme, host and path are copied, so a query or user in mcpURL is not sent along.
  base::URL prm;
  prm.scheme = parsed->scheme;
  prm.host = parsed->host;
  prm.path = std::string(kResource) + parsed->path;
  // The raw form needs the same prefix as the path, or the two would spell different paths.
  if (!parsed->rawPath.empty()) prm.rawPath = std::string(kResource) + parsed->rawPath;

  auto resource = getJSON(ctx, client, prm.string());
  if (!resource) return base::wrap("discover Tessolvane MCP authorization", resource.error());
  std::vector<std::string> servers;
  std::string named;
  json::Reader r(*resource);
  // A document without "resource" leaves named empty and passes the check below.
  r.strings("authorization_servers", servers).str("resource", named);
  if (!r.ok()) return base::wrap("discover Tessolvane MCP authorization", decodeError(r));
  // The document must describe the resource asked about (RFC 9728, section 3.3): another
  // server's metadata would send the sign-in, and its tokens, to that server's authority.
  if (!named.empty() && !namesResource(named, mcpURL)) {
    // Returning here means the authorization server listed by a document for another resource is
    // not contacted.
    return base::newError(fmt::format(
        "discover Tessolvane MCP authorization: the protected-resource metadata is for {}, "
        "not for {}",
        quotedAddress(named), mcpURL));
  }
  // With several servers there is no rule here for choosing one, so a list of two is refused like
  // an empty one.
  if (servers.size() != 1 || base::trimSpace(servers[0]).empty()) {
    return base::newError("Tessolvane MCP did not advertise one authorization server");
  }

  // The well-known part goes after the whole server URL, path included.
  std::string asURL = std::string(base::trimTrailingSlashes(base::trimSpace(servers[0]))) +
                      "/.well-known/oauth-authorization-server";
  auto doc = getJSON(ctx, client, asURL);
  if (!doc) return base::wrap("discover Tessolvane authorization server", doc.error());
  ServerMetadata md;
  json::Reader m(*doc);
  m.str("issuer", md.Issuer)
      .str("authorization_endpoint", md.AuthorizationEndpoint)
      .str("token_endpoint", md.TokenEndpoint)
      .str("registration_endpoint", md.RegistrationEndpoint)
      .str("revocation_endpoint", md.RevocationEndpoint);
  if (!m.ok()) return base::wrap("discover Tessolvane authorization server", decodeError(m));
  // Issuer and revocation endpoint may be absent; OAuthState::RevocationURL has a fallback for the
  // latter.
  if (base::trimSpace(md.AuthorizationEndpoint).empty() ||
      base::trimSpace(md.TokenEndpoint).empty() ||
      base::trimSpace(md.RegistrationEndpoint).empty()) {
    return base::newError("Tessolvane authorization server metadata is incomplete");
  }
  return md;
}

base::Result<std::string> RegisterClient(const base::Context& ctx, const HTTPClient& client,
                                         const std::string& registrationEndpoint,
                                         const std::string& clientName,
                                         const std::string& redirectURI) {
  // A native application with PKCE keeps no secret: it registers as a public client.
  json::Value body = json::Value::object();
  body.set("client_name", clientName);
  body.set("redirect_uris", json::Value::array({json::Value(redirectURI)}));
  body.set("token_endpoint_auth_method", "none");
  body.set("grant_types",
           json::Value::array({json::Value("authorization_code"), json::Value("refresh_token")}));
  body.set("response_types", json::Value::array({json::Value("code")}));
  Request req;
  req.method = "POST";
  req.url = registrationEndpoint;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = json::write(body);
  // Only 201 counts as registered; a 200 with a usable client_id is still an OAuthError.
  auto v = doJSON(ctx, client, std::move(req), 201);
  if (!v) return base::wrap("register MCP client", v.error());
  std::string clientID;
  json::Reader r(*v);
  r.str("client_id", clientID);
  if (!r.ok()) return base::wrap("register MCP client", decodeError(r));
  // More lenient than the reader: a missing member or one that is not a string reads as empty, so
  // "client_secret": 5 counts as no secret instead of failing the registration.
  const auto text = [&v](std::string_view key) {
    const json::Value* m = v->isObject() ? v->get(key) : nullptr;
    return m != nullptr && m->isString() ? m->text() : std::string();
  };
  const std::string authMethod = text("token_endpoint_auth_method");
  const std::string secret = text("client_secret");
  if (base::trimSpace(clientID).empty()) {
    return base::newError("Tessolvane did not return a client ID");
  }
  // A client registered to authenticate with a secret could never use its tokens here: the
  // secret is not kept. The method named wins; without one, a secret given means one is needed.
  if (authMethod.empty() ? !secret.empty() : authMethod != "none") {
    return base::newError(fmt::format(
        "register MCP client: the authorization server registered a confidential client{}, "
        "which must authenticate with a client secret; this sign-in needs a public client "
        "without a secret (token_endpoint_auth_method \"none\")",
        authMethod.empty() ? "" : " (token_endpoint_auth_method " + base::quote(authMethod) + ")"));
  }
  return clientID;
}

base::Result<std::string> RandomValue() {
  unsigned char buf[32];
  // 1 is the only success value. On any other result buf may hold no random data and must not be
  // encoded.
  if (RAND_bytes(buf, sizeof buf) != 1) {
    return base::newError("read secure random bytes: the system random source failed");
  }
  return base64URL(buf, sizeof buf);
}

std::string PKCEChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the verifier's characters as they stand, not the bytes they encode. ExchangeCode must
  // later send the very same string, or the server's comparison fails.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64URL(digest, sizeof digest);
}

// The redirect URI must be the one used when asking for the code, and the verifier the one whose
// challenge went with that request. No secret is sent, matching the public client RegisterClient
// asks for.
base::Result<TokenResponse> ExchangeCode(const base::Context& ctx, const HTTPClient& client,
                                         const std::string& tokenEndpoint, const std::string& code,
                                         const std::string& clientID,
                                         const std::string& redirectURI,
                                         const std::string& verifier, const std::string& resource) {
  return requestTokens(ctx, client, tokenEndpoint,
                       {{"grant_type", "authorization_code"},
                        {"code", code},
                        {"client_id", clientID},
                        {"redirect_uri", redirectURI},
                        {"code_verifier", verifier},
                        {"resource", resource}});
}

// On success the caller has to store both returned tokens, since the server may have replaced the
// refresh token.
base::Result<TokenResponse> RefreshTokens(const base::Context& ctx, const HTTPClient& client,
                                          const std::string& tokenEndpoint,
                                          const std::string& refreshToken,
                                          const std::string& clientID,
                                          const std::string& resource) {
  return requestTokens(ctx, client, tokenEndpoint,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", refreshToken},
                        {"client_id", clientID},
                        {"resource", resource}});
}

// Bypasses doJSON because the body means nothing here: an empty body with status 200 is success.
// Errors come back without a prefix.
base::Error Revoke(const base::Context& ctx, const HTTPClient& client,
                   const std::string& revocationURL, const std::string& token,
                   const std::string& clientID) {
  Request req = formRequest(revocationURL, {{"client_id", clientID}, {"token", token}});
  req.maxBody = kRevokeDrain;
  auto resp = client.send(ctx, std::move(req));
  if (!resp) return resp.error();
  if (resp->status != 200) return base::make<OAuthError>(resp->status);
  return {};
}

base::Time expiryAfter(base::Time now, int64_t seconds) {
  // 3,162,240,000 seconds, more than 32 bits hold, hence the 64-bit first factor. Even counted in
  // nanoseconds it fits in an int64_t.
  constexpr int64_t kMaxLifetime = int64_t{100} * 366 * 24 * 3600;
  // A negative lifetime counts as already over, so the result is not before now. Both clamps must
  // precede the conversion, where an overflow would happen.
  if (seconds < 0) seconds = 0;
  if (seconds > kMaxLifetime) seconds = kMaxLifetime;
  return now + std::chrono::seconds(seconds);
}

}  // namespace mcpclient
