/*
 * Turns typed errors of the MCP client into failures that carry an exit code, a type, a code, a
 * message and a hint. One function covers sign-in errors and the other HTTP and JSON-RPC errors;
 * each tests its cases in order, the first match wins, and an empty result means the error is of
 * another kind and is left to the caller.
 */
#include "cmd/tessolvane/cli/client_failures.hpp"

#include "packages/base/unicode.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/files.hpp"

namespace tessolvane {

// Divides first and adds one for a remainder, so even the largest duration cannot overflow: 1.2 s
// gives 1 + 1 = 2, and exactly 3 s stays 3. Zero and negative waits give 0.
int64_t roundUpSeconds(base::Duration d) {
  if (d <= base::Duration(0)) return 0;
  const int64_t ns = d.count();
  return ns / 1'000'000'000 + (ns % 1'000'000'000 != 0 ? 1 : 0);
}

std::optional<failure> signInFailure(const base::Error& err) {
  if (err.is(mcpclient::ErrSignInExpired())) {
    return makeFailure(3, "auth_expired", "UNAUTHORIZED",
                       "your Tessolvane sign-in has expired or was revoked",
                       std::string(signInHint));
  }
  if (err.is(mcpclient::ErrSignInOtherEndpoint())) {
    return makeFailure(3, "auth_required", "UNAUTHORIZED",
                       "the saved sign-in belongs to a different Tessolvane server",
                       std::string(signInHint));
  }
  // The hint asks for a logout first, unlike the other sign-in failures, because the cure is a
  // newly created file with tighter permissions.
  if (err.is(mcpclient::ErrCredentialsNotPrivate())) {
    return makeFailure(
        3, "auth_required", "CREDENTIALS_NOT_PRIVATE",
        "saved credentials are readable by other users and were ignored",
        "Run `tessolvane logout` and sign in again; the new file is created with 0600 "
        "permissions.");
  }
  return std::nullopt;
}

std::optional<failure> exchangeFailure(const base::Error& err) {
  if (const auto* h = err.as<mcpclient::HTTPError>()) {
    const int64_t retry = roundUpSeconds(h->RetryAfter);
    // Decided by status alone and before the code is looked at, so a 401 remains a credential
    // problem whatever code came with it.
    if (h->StatusCode == 401) {
      return makeFailure(
          3, "auth_required", base::isBlank(h->Code) ? "UNAUTHORIZED" : h->Code,
          "Tessolvane rejected the credential (missing, invalid, expired or revoked)",
          std::string(signInHint));
    }
    // From here on either the status or the code is enough, since a server may report the
    // condition in an answer with another status, even 200.
    if (h->StatusCode == 402 || h->Code == "INSUFFICIENT_CREDITS") {
      return makeFailure(4, "insufficient_credits", "INSUFFICIENT_CREDITS",
                         base::isBlank(h->Message) ? "insufficient credits" : h->Message,
                         "Check your plan and remaining credits at " + planPage() + ".");
    }
    if (h->StatusCode == 429 || h->Code == "RATE_LIMITED") {
      failure f = makeFailure(1, "rate_limited", base::isBlank(h->Code) ? "RATE_LIMITED" : h->Code,
                              base::isBlank(h->Message) ? "rate limit reached" : h->Message,
                              "retry shortly");
      // A positive wait replaces the general hint with the exact one, such as "retry in 2s"; with
      // 0 "retry shortly" stays.
      f.withRetryAfter(retry);
      return f;
    }
    failure f = makeFailure(1, "api_error", h->Code, h->Error(), "");
    f.withRetryAfter(retry);
    return f;
  }
  if (const auto* r = err.as<mcpclient::RPCError>()) {
    // The JSON-RPC code for invalid params. It exits with 2, as a usage mistake does, and prefers
    // the server's own hint when there is one.
    if (r->Code == -32602) {
      const std::string hint = r->Hint();
      return makeFailure(2, "invalid_arguments", "INVALID_REQUEST", r->Message,
                         base::isBlank(hint)
                             ? "Check the tool's arguments with `tessolvane tools <tool> --json`."
                             : hint);
    }
    if (r->Code == -32001) {
      return makeFailure(
          3, "auth_required", "UNAUTHORIZED",
          "Tessolvane refused this credential: the API key is invalid or inactive, or the "
          "plan does not include API/MCP access",
          std::string(signInHint) + " Keys and plans: " + planPage());
    }
    // The sign stays in the code, so -32000 becomes JSONRPC_-32000.
    return makeFailure(1, "api_error", fmt::format("JSONRPC_{}", r->Code), r->Message, "");
  }
  return std::nullopt;
}

}  // namespace tessolvane
