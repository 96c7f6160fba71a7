/*
 * Checks the sign-in steps in two groups: first the pure functions with tables of inputs, then the
 * requests against a FakeServer on the loopback address. The request tests script answers by
 * method and path, call one step, and compare both its result and what the server logged. Where an
 * error ends in text from the JSON parser, only its beginning is compared. Several tests rescript
 * one server between calls, so the order of their statements matters.
 */
#include "packages/mcpclient/oauth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "packages/json/json.hpp"
#include "packages/mcpclient/oauth_fixture_test.hpp"

namespace mcpclient {
namespace {

using testing::FakeServer;

base::Context bg() {
  return base::Context::background();
}

// The example pair published in RFC 7636. It fails if the verifier is decoded before hashing, if
// "=" padding is added, or if the standard alphabet with "+" and "/" is used.
TEST(PKCETest, RFC7636ExamplePair) {
  EXPECT_EQ(PKCEChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// 43 follows from 32 bytes without padding; a padded encoding would give 44.
TEST(PKCETest, RandomValueIs43Base64URLCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto v = RandomValue();
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->size(), 43u);
    EXPECT_EQ(
        v->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << *v;
    seen.insert(*v);
  }
  // Four distinct values from four calls: a repeat would shrink the set. For 256-bit values a
  // chance repeat is out of the question.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(CanonicalMCPURLTest, Table) {
  const std::string kAbsolute = "Tessolvane MCP URL must be an absolute HTTP(S) URL";
  const std::string kHTTPS = "Tessolvane MCP must use HTTPS outside localhost";
  struct Case {
    // An empty err marks a row that must succeed with want; otherwise err is the whole message and
    // want is unused.
    std::string in, want, err;
  };
  // The rows cover trimming, the "/mcp" default, plain http to loopback only, and each refused
  // part. "127.0.0.1.example.com" begins like a loopback address but is an ordinary name, so a
  // prefix comparison would wrongly accept it. The row with port 8443 shows the scheme lowered
  // while the host keeps its case.
  const Case cases[] = {
      {"https://tessolvane.com/mcp", "https://tessolvane.com/mcp", ""},
      {"https://tessolvane.com/mcp///", "https://tessolvane.com/mcp", ""},
      {"  https://tessolvane.com  ", "https://tessolvane.com/mcp", ""},
      {"https://tessolvane.com/", "https://tessolvane.com/mcp", ""},
      {"HTTPS://Tessolvane.com:8443/a/mcp/", "https://Tessolvane.com:8443/a/mcp", ""},
      {"http://localhost:8080/mcp", "http://localhost:8080/mcp", ""},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/mcp", ""},
      {"http://[::1]:9/mcp", "http://[::1]:9/mcp", ""},
      {"http://tessolvane.com/mcp", "", kHTTPS},
      {"http://127.0.0.1.example.com/mcp", "", kHTTPS},
      {"https://tessolvane.com/mcp?x=1", "", kAbsolute},
      {"https://tessolvane.com/mcp#top", "", kAbsolute},
      {"https://user:pw@tessolvane.com/mcp", "", kAbsolute},
      {"ftp://tessolvane.com/mcp", "", kAbsolute},
      {"tessolvane.com/mcp", "", kAbsolute},
      {"", "", kAbsolute},
  };
  for (const auto& c : cases) {
    auto got = CanonicalMCPURL(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.err) << c.in;
    }
  }
}

TEST(IsLoopbackHostTest, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"::", false},
      {"10.0.0.1", false},
      {"localhost.evil", false},
      {"127.0.0.01", false},
      {"", false},
      {"[::1]", false},
      {"tessolvane.com", false},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(IsLoopbackHost(host), want) << host;
}

TEST(OriginTest, OriginAndLoopbackURLs) {
  const struct {
    std::string url, origin;
    bool loopback;
  } cases[] = {
      {"https://Tessolvane.COM/mcp", "https://tessolvane.com:443", false},
      {"HTTP://127.0.0.1/x", "http://127.0.0.1:80", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://[::1]:5/", "http://[::1]:5", true},
      {"http://[::ffff:127.0.0.1]:5/", "http://[::ffff:127.0.0.1]:5", true},
      {"http://LOCALHOST:5", "http://localhost:5", true},
      {"http://127.1:5", "http://127.1:5", false},
      {"http://user:pw@127.0.0.1:5/", "", true},
      {"ftp://127.0.0.1/", "", true},
      {"not a url", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(originOf(c.url), c.origin) << c.url;
    EXPECT_EQ(isLoopbackURL(c.url), c.loopback) << c.url;
  }
}

TEST(OAuthErrorTest, TextAndRejected) {
  struct Case {
    OAuthError e;
    std::string text;
    bool rejected;
  };
  // The third row has a description without a code, so the text must not contain a stray ": ". 403
  // is the near miss for Rejected, which covers only 400 and 401.
  const Case cases[] = {
      {OAuthError(400, "invalid_grant", "expired"),
       "server returned HTTP 400: invalid_grant (expired)", true},
      {OAuthError(401, "invalid_client"), "server returned HTTP 401: invalid_client", true},
      {OAuthError(403, "", "nope"), "server returned HTTP 403 (nope)", false},
      {OAuthError(500), "server returned HTTP 500", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.text);
    EXPECT_EQ(c.e.Rejected(), c.rejected) << c.text;
  }
}

TEST(OAuthStateTest, CompleteAndRevocationURL) {
  // The two empty strings in the middle are the revocation endpoint and the access token, so this
  // also shows that a state without them is complete.
  OAuthState s{"https://x/mcp", "cid", "https://x/oauth/token", "", "", "rt", {}};
  EXPECT_TRUE(s.Complete());
  // Clears one required field at a time in a fresh copy, so each field alone must be enough to
  // make the state incomplete.
  for (auto drop : {&OAuthState::MCPURL, &OAuthState::ClientID, &OAuthState::TokenEndpoint,
                    &OAuthState::RefreshToken}) {
    OAuthState t = s;
    t.*drop = "";
    EXPECT_FALSE(t.Complete());
  }

  struct Case {
    std::string revocation, token, want;
  };
  // Blanks count as no endpoint. "tokens" does not end in "/token", so "/revoke" is appended to
  // it, and of "/token/token" only the last part is replaced.
  const Case cases[] = {
      {"https://x/custom/revoke", "https://x/oauth/token", "https://x/custom/revoke"},
      {"   ", "https://x/oauth/token", "https://x/oauth/revoke"},
      {"", "https://x/token", "https://x/revoke"},
      {"", "https://x/oauth/tokens", "https://x/oauth/tokens/revoke"},
      {"", "https://x/token/token", "https://x/token/revoke"},
  };
  for (const auto& c : cases) {
    OAuthState t = s;
    t.RevocationEndpoint = c.revocation;
    t.TokenEndpoint = c.token;
    EXPECT_EQ(t.RevocationURL(), c.want) << c.token;
  }
}

// The text is compared byte for byte, which fixes the member order, the missing revocation member
// and the fraction ".5" without trailing zeros.
TEST(OAuthStateTest, JSONKeysInOrderAndRoundTrip) {
  OAuthState s{"https://x/mcp", "cid", "https://x/token", "", "at", "rt", {}};
  auto t = base::parseRFC3339("2026-01-02T03:04:05.5Z");
  ASSERT_TRUE(t.ok());
  s.ExpiresAt = *t;
  EXPECT_EQ(json::write(oauthStateToJSON(s)),
            R"({"mcp_url":"https://x/mcp","client_id":"cid","token_endpoint":"https://x/token",)"
            R"("access_token":"at","refresh_token":"rt","expires_at":"2026-01-02T03:04:05.5Z"})");
  // Set only now, so the first comparison covers the member left out and the round trip covers it
  // present.
  s.RevocationEndpoint = "https://x/revoke";
  OAuthState back;
  ASSERT_TRUE(oauthStateFromJSON(oauthStateToJSON(s), back));
  EXPECT_EQ(back, s);

  // A string that is no time fails in the time parser, whereas the number below fails in the
  // reader's type check.
  auto bad = json::parse(R"({"mcp_url":"https://x/mcp","expires_at":"yesterday"})");
  ASSERT_TRUE(bad.ok());
  EXPECT_FALSE(oauthStateFromJSON(*bad, back));
  auto wrongType = json::parse(R"({"client_id":7})");
  ASSERT_TRUE(wrongType.ok());
  EXPECT_FALSE(oauthStateFromJSON(*wrongType, back));
}

TEST(ExpiryTest, HugeLifetimeIsClampedNotOverflowed) {
  const base::Time now = base::Time(std::chrono::seconds(1'767'225'600));  // 2026-01-01
  EXPECT_EQ(expiryAfter(now, 3600), now + std::chrono::hours(1));
  // The largest int64_t and 1 << 40 seconds, about 34,800 years; both exceed the clamp of
  // 3,162,240,000 seconds.
  for (int64_t huge : {int64_t{9'223'372'036'854'775'807}, int64_t{1} << 40}) {
    base::Time t = expiryAfter(now, huge);
    // An overflow would wrap to a time in the past or near now. Asking only for more than 50 years
    // leaves the exact clamp free to change.
    EXPECT_GT(t, now + std::chrono::hours(24 * 365 * 50)) << huge;
  }
}

// ---- requests against a scripted server ------------------------------------------------------

class OAuthRequestsTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so scripts and logs do not carry over
  // from one to the next.
  FakeServer server;
  HTTPClient client{curlTransport(), std::chrono::seconds(10)};
};

// The listed server has a path and a trailing slash, so the second request must go to
// "/tenant/.well-known/..." with no doubled slash. The member "other" must be ignored, and the
// absent revocation endpoint must stay empty instead of failing.
TEST_F(OAuthRequestsTest, DiscoverAsksBothWellKnownDocuments) {
  server.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
                R"({"resource":")" + server.url() + R"(/mcp","authorization_servers":[")" +
                    server.url() + "/tenant/\"]}");
  server.answer("GET", "/tenant/.well-known/oauth-authorization-server", 200,
                R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t",)"
                R"("registration_endpoint":"r","other":[1,2]})");
  auto md = Discover(bg(), client, server.url() + "/mcp");
  ASSERT_TRUE(md.ok()) << md.error().message();
  EXPECT_EQ(md->Issuer, "i");
  EXPECT_EQ(md->AuthorizationEndpoint, "a");
  EXPECT_EQ(md->TokenEndpoint, "t");
  EXPECT_EQ(md->RegistrationEndpoint, "r");
  EXPECT_EQ(md->RevocationEndpoint, "");
  // Compares order as well as content: the resource document has to be asked for first, since it
  // names the server for the second request.
  EXPECT_EQ(server.paths(),
            (std::vector<std::string>{"/.well-known/oauth-protected-resource/mcp",
                                      "/tenant/.well-known/oauth-authorization-server"}));
}

// The protected-resource metadata must be about the MCP URL asked for, or its origin; "@" stands
// for the server's own address.
TEST_F(OAuthRequestsTest, DiscoverChecksTheResourceTheMetadataDescribes) {
  const struct {
    // Each text ends in a comma because it is spliced in front of the "authorization_servers"
    // member.
    std::string resource;  // JSON member text, or "" for no member
    bool accepted;
  } cases[] = {
      {"", true},
      {R"("resource":"@/mcp",)", true},
      {R"("resource":"@",)", true},
      {R"("resource":"@/",)", true},
      {R"("resource":"@/mcp/",)", true},
      {R"("resource":"x",)", false},
      {R"("resource":"@/other",)", false},
      {R"("resource":"@/mcp/tenant",)", false},
      {R"("resource":"@/mcp?tenant=1",)", false},
      {R"("resource":"https://127.0.0.1:1/mcp",)", false},
      {R"("resource":"https://evil.example/mcp",)", false},
  };
  for (const auto& c : cases) {
    // A server per row keeps the request count below to this row alone. Its port is known only
    // now, hence the placeholder in the table.
    FakeServer s;
    std::string member = c.resource;
    if (auto at = member.find('@'); at != std::string::npos) member.replace(at, 1, s.url());
    s.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
             "{" + member + R"("authorization_servers":[")" + s.url() + "\"]}");
    s.answer("GET", "/.well-known/oauth-authorization-server", 200,
             R"({"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":"r"})");
    auto md = Discover(bg(), client, s.url() + "/mcp");
    EXPECT_EQ(md.ok(), c.accepted) << member;
    if (c.accepted) continue;
    // Refused before the authorization server is asked, naming both sides.
    EXPECT_EQ(s.paths().size(), 1u) << member;
    const std::string msg = md.error().message();
    EXPECT_NE(msg.find("the protected-resource metadata is for \""), std::string::npos) << msg;
    EXPECT_NE(msg.find("not for " + s.url() + "/mcp"), std::string::npos) << msg;
  }
  // Scheme and host case do not count.
  FakeServer s;
  // Only the scheme is changed, to "HTTP", so equality rests on originOf normalising both sides
  // rather than on comparing text.
  std::string upper = s.url();
  upper.replace(0, 4, "HTTP");
  s.answer("GET", "/.well-known/oauth-protected-resource/mcp", 200,
           R"({"resource":")" + upper + R"(/mcp","authorization_servers":[")" + s.url() + "\"]}");
  s.answer("GET", "/.well-known/oauth-authorization-server", 200,
           R"({"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":"r"})");
  EXPECT_TRUE(Discover(bg(), client, s.url() + "/mcp").ok());
}

// Each row breaks one stage of Discover. The request count shows where it stopped: 1 for a fault
// in the resource document, 2 for one in the server metadata.
TEST_F(OAuthRequestsTest, DiscoverFailures) {
  const std::string prm = "/.well-known/oauth-protected-resource/mcp";
  const std::string as = "/.well-known/oauth-authorization-server";
  const std::string complete =
      R"({"authorization_endpoint":"a","token_endpoint":"t","registration_endpoint":"r"})";
  struct Case {
    std::string name;
    int prmStatus;
    std::string prmBody;
    // 0 means nothing is scripted for the metadata document, as the row must fail before asking
    // for it.
    int asStatus;
    std::string asBody;
    // The start of the expected message; rows ending in ": " leave the parser's own words open.
    std::string want;
    size_t requests;
  };
  // Holds the fixture server's address, which the loop swaps for the address of the row's own
  // server. Without that swap the second request would reach the wrong server and be missing from
  // the count.
  const std::string one = R"({"authorization_servers":[")" + server.url() + "/\"]}";
  const Case cases[] = {
      {"resource 500", 500, "oops", 0, "",
       "discover Tessolvane MCP authorization: server returned HTTP 500", 1},
      {"resource not JSON", 200, "<html>", 0, "", "discover Tessolvane MCP authorization: ", 1},
      {"two servers", 200, R"({"authorization_servers":["a","b"]})", 0, "",
       "Tessolvane MCP did not advertise one authorization server", 1},
      {"empty entry", 200, R"({"authorization_servers":["  "]})", 0, "",
       "Tessolvane MCP did not advertise one authorization server", 1},
      {"no servers", 200, R"({})", 0, "",
       "Tessolvane MCP did not advertise one authorization server", 1},
      {"metadata 404", 200, one, 404, R"({"error":"not_found"})",
       "discover Tessolvane authorization server: server returned HTTP 404: not_found", 2},
      {"incomplete", 200, one, 200, R"({"authorization_endpoint":"a","token_endpoint":"t"})",
       "Tessolvane authorization server metadata is incomplete", 2},
      {"wrong type", 200, one, 200, R"({"authorization_endpoint":5})",
       "discover Tessolvane authorization server: ", 2},
  };
  for (const auto& c : cases) {
    FakeServer s;
    std::string prmBody = c.prmBody;
    if (auto at = prmBody.find(server.url()); at != std::string::npos) {
      prmBody.replace(at, server.url().size(), s.url());
    }
    s.answer("GET", prm, c.prmStatus, prmBody);
    if (c.asStatus != 0) s.answer("GET", as, c.asStatus, c.asBody);
    auto md = Discover(bg(), client, s.url() + "/mcp");
    ASSERT_FALSE(md.ok()) << c.name;
    // Cuts the message to the length of want, which makes this a prefix comparison that still
    // prints both texts on failure.
    EXPECT_EQ(md.error().message().substr(0, c.want.size()), c.want) << c.name;
    EXPECT_EQ(s.requests().size(), c.requests) << c.name;
  }
}

TEST_F(OAuthRequestsTest, RegisterClient) {
  // The answer carries a secret together with the method "none": the stated method wins and the
  // client is accepted.
  server.answer("POST", "/register", 201,
                R"({"client_id":"cid-1","token_endpoint_auth_method":"none","client_secret":"x"})");
  auto id = RegisterClient(bg(), client, server.url() + "/register", "Tessolvane CLI",
                           "http://127.0.0.1:5/callback");
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, "cid-1");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].contentType, "application/json");
  // Fixes the whole body, member order included, so a change to the registration request shows up
  // here.
  EXPECT_EQ(reqs[0].body,
            R"({"client_name":"Tessolvane CLI","redirect_uris":["http://127.0.0.1:5/callback"],)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code",)"
            R"("refresh_token"],"response_types":["code"]})");

  // A client that would need its secret is refused; one that names no method and got no
  // secret is taken as public.
  struct Case {
    // want is a piece of the refusal text; empty means the registration must succeed.
    std::string answer, want;
  } cases[] = {
      {R"({"client_id":"c","token_endpoint_auth_method":"client_secret_basic"})",
       R"( (token_endpoint_auth_method "client_secret_basic"), which must)"},
      {R"({"client_id":"c","client_secret":"s"})", "confidential client, which must"},
      {R"({"client_id":"c","client_secret":5})", ""},
      {R"({"client_id":"c","token_endpoint_auth_method":"none","client_secret":"s"})", ""},
  };
  for (const auto& c : cases) {
    // Replaces the previous row's answer on the same path.
    server.answer("POST", "/register", 201, c.answer);
    id = RegisterClient(bg(), client, server.url() + "/register", "n", "r");
    if (c.want.empty()) {
      EXPECT_TRUE(id.ok()) << c.answer;
      continue;
    }
    ASSERT_FALSE(id.ok()) << c.answer;
    EXPECT_NE(id.error().message().find(c.want), std::string::npos) << id.error().message();
  }

  // A usable client_id does not help: registration must answer 201.
  server.answer("POST", "/register", 200, R"({"client_id":"cid-1"})");
  id = RegisterClient(bg(), client, server.url() + "/register", "n", "r");
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message(), "register MCP client: server returned HTTP 200");
  // The OAuthError has to stay reachable through the "register MCP client" wrapping, so callers
  // can still ask for its status.
  ASSERT_NE(id.error().as<OAuthError>(), nullptr);

  server.answer("POST", "/register", 201, R"({"client_id":"  "})");
  id = RegisterClient(bg(), client, server.url() + "/register", "n", "r");
  ASSERT_FALSE(id.ok());
  // A blank id has its own message without the prefix, unlike the failures above.
  EXPECT_EQ(id.error().message(), "Tessolvane did not return a client ID");
}

// The encoder writes the fields sorted by name, not in the order the grants list them. The token
// "r/t+1" must become "r%2Ft%2B1", because a bare "+" in a form body means a space, as "the+code"
// shows.
TEST_F(OAuthRequestsTest, TokenGrantsSendExactFormBodies) {
  server.answer(
      "POST", "/token", 200,
      R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer","expires_in":3600})");
  auto t = ExchangeCode(bg(), client, server.url() + "/token", "the code", "cid",
                        "http://127.0.0.1:5/callback", "ver", "https://x.example/mcp");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->AccessToken, "at");
  EXPECT_EQ(t->RefreshToken, "rt");
  EXPECT_EQ(t->TokenType, "Bearer");
  EXPECT_EQ(t->ExpiresIn, 3600);
  // Reuses the script above, so the log holds the code grant first and the refresh second.
  t = RefreshTokens(bg(), client, server.url() + "/token", "r/t+1", "cid", "https://x.example/mcp");
  ASSERT_TRUE(t.ok()) << t.error().message();

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) EXPECT_EQ(r.contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body,
            "client_id=cid&code=the+code&code_verifier=ver&grant_type=authorization_code&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&resource=https%3A%2F%2Fx.example%"
            "2Fmcp");
  EXPECT_EQ(reqs[1].body,
            "client_id=cid&grant_type=refresh_token&refresh_token=r%2Ft%2B1&resource=https%3A%2F%"
            "2Fx.example%2Fmcp");
}

// Separates three outcomes: a usable answer, a well-formed answer that breaks the token rules, and
// one that cannot be read or has another status. Only the last kind carries the "exchange" prefix.
TEST_F(OAuthRequestsTest, TokenAnswers) {
  const std::string exchange = "exchange Tessolvane authorization: ";
  struct Case {
    int status;
    std::string body;
    std::string err;  // empty: valid; "invalid": ErrInvalidTokenResponse; else a prefix
  };
  // 1.5 and 1e3 both fail in the reader, so a lifetime must be written as a plain integer even
  // where the value is whole. The 401 row has an error code of the wrong type, and the message
  // then names the status alone.
  const Case cases[] = {
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"bearer","expires_in":1})", ""},
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"BEARER","expires_in":60})",
       ""},
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":0})",
       "invalid"},
      {200, R"({"access_token":"a","token_type":"Bearer","expires_in":60})", "invalid"},
      {200, R"({"access_token":" ","refresh_token":"r","token_type":"Bearer","expires_in":60})",
       "invalid"},
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"mac","expires_in":60})",
       "invalid"},
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":1.5})",
       exchange},
      {200, R"({"access_token":"a","refresh_token":"r","token_type":"Bearer","expires_in":1e3})",
       exchange},
      {200, "not json", exchange},
      {400, R"({"error":"invalid_grant","error_description":"code expired"})",
       exchange + "server returned HTTP 400: invalid_grant (code expired)"},
      {401, R"({"error":7})", exchange + "server returned HTTP 401"},
      {503, "<html>busy</html>", exchange + "server returned HTTP 503"},
  };
  for (const auto& c : cases) {
    server.answer("POST", "/token", c.status, c.body);
    // One grant is enough here, as both hand their answer to the same requestTokens.
    auto t = RefreshTokens(bg(), client, server.url() + "/token", "rt", "cid", "https://x/mcp");
    if (c.err.empty()) {
      EXPECT_TRUE(t.ok()) << c.body << ": " << t.error().message();
    } else if (c.err == "invalid") {
      ASSERT_FALSE(t.ok()) << c.body;
      // Compares with the shared error object, which callers rely on to tell this case from a
      // failed request.
      EXPECT_TRUE(t.error().is(ErrInvalidTokenResponse())) << c.body;
      EXPECT_EQ(t.error().message(), "Tessolvane returned an invalid token response");
    } else {
      ASSERT_FALSE(t.ok()) << c.body;
      EXPECT_EQ(t.error().message().substr(0, c.err.size()), c.err) << c.body;
      // In the rows with status 200 the failure lies in the body, so only the others can hold an
      // OAuthError.
      if (c.status != 200) {
        const OAuthError* oe = t.error().as<OAuthError>();
        ASSERT_NE(oe, nullptr) << c.body;
        EXPECT_EQ(oe->StatusCode, c.status);
        EXPECT_EQ(oe->Rejected(), c.status == 400 || c.status == 401);
      }
    }
  }
}

TEST_F(OAuthRequestsTest, AnswersAreReadThroughOneMebibyte) {
  // With 14 characters before the value and 2 after it, the body is 1,048,592 bytes, 16 over the
  // limit. The cut falls inside the string, so the answer fails as JSON although its status is
  // right.
  std::string big(1 << 20, 'a');
  server.answer("POST", "/register", 201, R"({"client_id":")" + big + "\"}");
  auto id = RegisterClient(bg(), client, server.url() + "/register", "n", "r");
  ASSERT_FALSE(id.ok());
  // 21 is the length of the prefix with its trailing space; the parser's words after it are left
  // open.
  EXPECT_EQ(id.error().message().substr(0, 21), "register MCP client: ");

  std::string fits(1000, 'a');
  server.answer("POST", "/register", 201, R"({"client_id":")" + fits + "\"}");
  id = RegisterClient(bg(), client, server.url() + "/register", "n", "r");
  ASSERT_TRUE(id.ok()) << id.error().message();
}

TEST_F(OAuthRequestsTest, Revoke) {
  server.answer("POST", "/revoke", 200, "");
  // An error converts to true when it holds a failure, so false here means the token was revoked.
  EXPECT_FALSE(Revoke(bg(), client, server.url() + "/revoke", "tok en", "cid"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "client_id=cid&token=tok+en");
  EXPECT_EQ(reqs[0].contentType, "application/x-www-form-urlencoded");

  // Any status but 200 is a failure, even an empty success such as 204.
  server.answer("POST", "/revoke", 204, "");
  EXPECT_EQ(Revoke(bg(), client, server.url() + "/revoke", "t", "c").message(),
            "server returned HTTP 204");
  // The 200,000-byte body exceeds the 65,536 bytes allowed for revocation answers, and the status
  // must still be reported, without any of the body's text.
  server.answer("POST", "/revoke", 400, std::string(200000, 'x'));
  EXPECT_EQ(Revoke(bg(), client, server.url() + "/revoke", "t", "c").message(),
            "server returned HTTP 400");
}

// Cancelled before the call, so Discover fails on its first request. The cause must survive the
// added prefix, because callers recognise a cancelled sign-in by the error's identity and not by
// its text.
TEST_F(OAuthRequestsTest, CancellationStaysFindableInsideTheWrapping) {
  auto ctx = bg().withCancel();
  ctx.cancel();
  auto md = Discover(ctx, client, server.url() + "/mcp");
  ASSERT_FALSE(md.ok());
  EXPECT_TRUE(md.error().is(base::errCanceled())) << md.error().message();
  // 38 characters reach just past the colon of the prefix.
  EXPECT_EQ(md.error().message().substr(0, 38), "discover Tessolvane MCP authorization:");
}

}  // namespace
}  // namespace mcpclient
