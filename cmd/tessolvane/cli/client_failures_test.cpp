/*
 * Runs client errors through classify, the general entry point, and compares every field of the
 * resulting failure. Two helpers build the typed errors and one table pairs each with its expected
 * outcome, so the rows also prove that classify passes these errors on to the client-specific
 * functions.
 */
#include "cmd/tessolvane/cli/client_failures.hpp"

#include <gtest/gtest.h>

#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/files.hpp"

namespace tessolvane {
namespace {

using std::chrono::milliseconds;

// The error is wrapped under a method name before it is returned, so each HTTP row also checks
// that the typed error is found beneath a wrapper and that the prefix does not leak into the
// message.
base::Error httpError(int status, std::string code, std::string message,
                      base::Duration retry = base::Duration(0)) {
  auto e = std::make_shared<mcpclient::HTTPError>();
  e->StatusCode = status;
  e->Code = std::move(code);
  e->Message = std::move(message);
  e->RetryAfter = retry;
  return base::wrap("tools/call", base::Error(e));
}

// The data argument is JSON text from which the error reads its hint; left empty, it gives no hint
// and the general advice is expected.
base::Error rpcError(int64_t code, std::string message, std::string data = "") {
  auto e = std::make_shared<mcpclient::RPCError>();
  e->Code = code;
  e->Message = std::move(message);
  e->Data = std::move(data);
  return base::Error(e);
}

// The rows cover the fallbacks as well as the main cases: a message of blanks counts as missing, a
// server code such as SLOW is kept for a rate limit, and the code RATE_LIMITED decides even under
// HTTP 200. A wait of 1200 ms becomes 2 seconds and one of 1 ms becomes 1, in the hint and in the
// number alike.
TEST(ClientFailures, Table) {
  const std::string signIn(signInHint);
  struct Case {
    base::Error err;
    int exit;
    std::string type, code, message, hint;
    // Whole seconds after rounding up; 0 means that no wait was given.
    int64_t retry;
  } cases[] = {
      {httpError(401, "", "nope"), 3, "auth_required", "UNAUTHORIZED",
       "Tessolvane rejected the credential (missing, invalid, expired or revoked)", signIn, 0},
      {httpError(402, "", "  "), 4, "insufficient_credits", "INSUFFICIENT_CREDITS",
       "insufficient credits",
       "Check your plan and remaining credits at https://tessolvane.com/app/access.", 0},
      {httpError(429, "", "", milliseconds(1200)), 1, "rate_limited", "RATE_LIMITED",
       "rate limit reached", "retry in 2s", 2},
      {httpError(429, "SLOW", "easy"), 1, "rate_limited", "SLOW", "easy", "retry shortly", 0},
      {httpError(200, "RATE_LIMITED", "x", milliseconds(1)), 1, "rate_limited", "RATE_LIMITED", "x",
       "retry in 1s", 1},
      {httpError(500, "", "", std::chrono::seconds(3)), 1, "api_error", "",
       "Tessolvane MCP endpoint returned HTTP 500", "retry in 3s", 3},
      {httpError(500, "BOOM", "down"), 1, "api_error", "BOOM",
       "Tessolvane MCP endpoint returned HTTP 500: down", "", 0},
      {rpcError(-32602, "bad limit"), 2, "invalid_arguments", "INVALID_REQUEST", "bad limit",
       "Check the tool's arguments with `tessolvane tools <tool> --json`.", 0},
      {rpcError(-32602, "bad", "{\"hint\":\" use 1-100 \"}"), 2, "invalid_arguments",
       "INVALID_REQUEST", "bad", "use 1-100", 0},
      {rpcError(-32001, "no"), 3, "auth_required", "UNAUTHORIZED",
       "Tessolvane refused this credential: the API key is invalid or inactive, or the plan does "
       "not include API/MCP access",
       signIn + " Keys and plans: https://tessolvane.com/app/access", 0},
      {rpcError(-32000, "oops"), 1, "api_error", "JSONRPC_-32000", "oops", "", 0},
      {base::wrapAround("", mcpclient::ErrSignInExpired(), "; run tessolvane login again"), 3,
       "auth_expired", "UNAUTHORIZED", "your Tessolvane sign-in has expired or was revoked", signIn,
       0},
      {mcpclient::ErrCredentialsNotPrivate(), 3, "auth_required", "CREDENTIALS_NOT_PRIVATE",
       "saved credentials are readable by other users and were ignored",
       "Run `tessolvane logout` and sign in again; the new file is created with 0600 "
       "permissions.",
       0},
  };
  for (const auto& c : cases) {
    // Calling classify rather than the two functions keeps the order of its checks under test too.
    failure f = classify(c.err);
    EXPECT_EQ(f.Exit, c.exit) << c.message;
    EXPECT_EQ(f.Type, c.type) << c.message;
    EXPECT_EQ(f.Code, c.code) << c.message;
    EXPECT_EQ(f.Message, c.message);
    EXPECT_EQ(f.Hint, c.hint) << c.message;
    EXPECT_EQ(f.RetryAfter, c.retry) << c.message;
  }
}

}  // namespace
}  // namespace tessolvane
