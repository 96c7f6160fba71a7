// doctor: the credential, the service, the catalogue, the token, the account, the markets, the
// installation on PATH and the newest version, each reported as one check.
#include "cmd/tessolvane/agents/doctor.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <vector>

#include "cmd/tessolvane/agents/doctor_install.hpp"
#include "cmd/tessolvane/auth/cli_tools.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/auth/login.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "packages/base/number.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/files.hpp"
#include "packages/mcpclient/http.hpp"

namespace tessolvane {
namespace {

// Runs a fixed series of checks and reports them all, as text lines or as one JSON document.
// runDoctor connects, asks the service for its identity and its tools, and collects one check
// value per finding; the sorted tool names feed the account and markets checks. A failed check
// alone still ends in success, while a refused credential, a failed connect or a cancelled context
// fails the command. The version check stands apart from the MCP client: it fetches a small text
// file, parses it with versionKey and compares it with cliVersion.
constexpr auto latestLimit = std::chrono::seconds(5);
// Used twice in latestCLI: as the body limit of the request and as the cut on the text that is
// parsed.
constexpr size_t maxLatestBytes = 64;

check failed(std::string name, const base::Error& err) {
  return {std::move(name), false, err.message()};
}

// Reads the expiry the token source holds at this moment. runDoctor calls it after the first
// service calls, so a refresh made by then shows its new time.
check tokenCheck(const session& s, const env& e) {
  // No token source means an API key, which has no expiry to compare; whether the key works is
  // left to the server and tools checks.
  if (!s.tokens) return {"token", true, "API key credential (no expiry)"};
  const base::Time expiry = s.tokens->State().ExpiresAt;
  return {"token", expiry > e.clock(),
          fmt::format("access token valid until {} (refreshes automatically; tessolvane login "
                      "re-signs-in if refresh fails)",
                      base::formatLocalMinute(expiry))};
}

// Whatever kept the summary from arriving, the detail is one fixed text without the cause.
check accountCheck(const base::Context& ctx, mcpclient::Client& client,
                   const std::vector<std::string>& names) {
  std::optional<accountSummary> account = fetchAccount(ctx, client, names);
  if (!account) {
    return {"account", false, "account_info unavailable; balance unknown (see the dashboard)"};
  }
  if (account->Plans.empty()) {
    return {"account", true, fmt::format("{} credits remaining", account->CreditsRemaining)};
  }
  return {"account", true,
          fmt::format("org {}, plan {}, {} credits remaining, {} of {} live pages left today",
                      account->OrganizationID, base::join(account->Plans, ", "),
                      account->CreditsRemaining, account->DailyLivePages.Remaining,
                      account->DailyLivePages.Limit)};
}

// Tells apart a tool that is not offered, a call that failed and an answer without markets. names
// must be sorted, because the lookup is a binary search.
check marketsCheck(const base::Context& ctx, mcpclient::Client& client,
                   const std::vector<std::string>& names) {
  const check notOffered{"markets", false, "serp_markets not offered to this credential"};
  if (!std::binary_search(names.begin(), names.end(), "serp_markets")) return notOffered;
  auto result = client.CallTool(ctx, "serp_markets", json::Value::map());
  if (!result.ok()) return failed("markets", result.error());
  // A tool-level error comes inside a successful call. It is reported like a tool missing from the
  // catalogue, and the tool's own text is not shown.
  if (result->IsError) return notOffered;
  auto doc = json::parse(result->Data());
  if (doc.ok() && doc->isObject()) {
    json::Reader r(*doc);
    const json::Value* markets = r.array("markets");
    // Text that is not JSON, a document without a usable markets array and an empty array all end
    // in the same failed check below.
    if (r.ok() && markets != nullptr && !markets->items().empty()) {
      return {"markets", true, fmt::format("{} markets listed", markets->items().size())};
    }
  }
  return {"markets", false, "serp_markets returned no markets"};
}

// The closing line of a text report with a failed check. The credential counts as authenticated
// only when the service answered a call that carried it; otherwise the line says why it could not
// be checked, from the error of the first call that failed.
std::string failedChecksLine(bool authenticated, const base::Error& serviceErr) {
  if (authenticated) {
    return "Some checks failed; the credential itself authenticated, so calls may still work.\n";
  }
  std::string_view why = "the service answered with an error";
  // Other errors, such as HTTP 500 or an RPC error, mean that something did answer, so they keep
  // the first wording.
  if (serviceErr.as<mcpclient::NetworkError>() || serviceErr.is(base::errDeadlineExceeded())) {
    why = "the service could not be reached";
  }
  return fmt::format("Some checks failed; the credential could not be checked because {}.\n", why);
}

json::Value checkJSON(const check& c) {
  json::Value v = json::Value::object();
  v.set("name", c.Name);
  v.set("ok", c.OK);
  v.set("detail", c.Detail);
  return v;
}

// The document printed before the failure when no credential could be resolved.
base::Error emitCredentialFailure(const output& out, const base::Error& err) {
  // The members of this document are written in key order (detail, name, ok), unlike those of
  // checkJSON, which keep the order in which they are set.
  json::Value c = json::Value::map();
  c.set("name", "credential");
  c.set("ok", false);
  c.set("detail", err.message());
  json::Value doc = json::Value::map();
  doc.set("checks", json::Value::array({std::move(c)}));
  doc.set("ok", false);
  return out.emit(doc);
}

}  // namespace

// Takes surrounding space, one leading "v", exactly three dotted numbers and an optional release
// after the first dash. "v2026.12.03-r2" splits into "2026.12.03" and "r2" and gives {2026, 12, 3,
// 2}. The numbers are not held to calendar ranges.
std::optional<versionKeyParts> versionKey(std::string_view text) {
  std::string_view s = base::trimSpace(text);
  if (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  std::string_view main = s;
  std::string_view suffix;
  if (const size_t dash = s.find('-'); dash != std::string_view::npos) {
    main = s.substr(0, dash);
    suffix = s.substr(dash + 1);
  }
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = main.find('.', start);
    // Empty parts are kept, so "2026..03" passes the count of three and is turned down by parseInt
    // instead.
    parts.push_back(main.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  versionKeyParts key{};
  for (size_t i = 0; i < 3; ++i) {
    auto n = base::parseInt(parts[i]);
    if (!n) return std::nullopt;
    key[i] = *n;
  }
  // Without a suffix the release stays 0, so a plain date sorts before its "-r1" and equals its
  // "-r0". The "r" is optional: "-7" gives 7, while "-beta" makes the whole text unreadable.
  if (!suffix.empty()) {
    if (suffix.front() == 'r') suffix.remove_prefix(1);
    auto release = base::parseInt(suffix);
    if (!release) return std::nullopt;
    key[3] = *release;
  }
  return key;
}

bool versionOlder(std::string_view a, std::string_view b) {
  auto ka = versionKey(a);
  auto kb = versionKey(b);
  // An unreadable version on either side counts as not older, so a build named "dev" is never told
  // to update.
  if (!ka || !kb) return false;
  // Arrays compare number by number from the year on: 2026.9.30 is older than 2026.10.01 because 9
  // < 10, where a text comparison would say the opposite.
  return *ka < *kb;
}

std::string latestVersionURL(std::string_view baseURL) {
  if (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  return std::string(baseURL) + "/downloads/tessolvane-cli/latest.txt";
}

base::Result<std::string> latestCLI(const base::Context& ctx, std::string_view baseURL) {
  const base::Context limited = ctx.withTimeout(latestLimit);
  // A client of its own and a request without headers keep the session's credential out of this
  // fetch.
  mcpclient::HTTPClient http;
  mcpclient::Request req;
  req.method = "GET";
  req.url = latestVersionURL(baseURL);
  req.maxBody = maxLatestBytes;
  auto resp = http.send(limited, req);
  if (!resp.ok()) return resp.error();
  if (resp->status != 200) return base::newError(fmt::format("HTTP {}", resp->status));
  // The answer is only compared and shown, never acted upon.
  const std::string text(base::trimSpace(std::string_view(resp->body).substr(0, maxLatestBytes)));
  // Text that is no version reaches the report only in quoted form, with control bytes written as
  // escapes.
  if (!versionKey(text)) return base::newError("unreadable version " + base::quote(text));
  return text;
}

check versionCheck(const base::Context& ctx, std::string_view baseURL) {
  auto latest = latestCLI(ctx, baseURL);
  if (!latest.ok()) {
    // Passes on purpose: a failed lookup says nothing against this installation.
    return {"version", true,
            fmt::format("this CLI is {}; the newest version could not be read ({})", cliVersion,
                        latest.error().message())};
  }
  if (versionOlder(cliVersion, *latest)) {
    return {"version", false,
            fmt::format("this CLI is {}; {} is out: update with npm install -g @tessolvane/cli "
                        "(or the installer you used), then run tessolvane doctor again",
                        cliVersion, *latest)};
  }
  return {"version", true, fmt::format("{} (newest offered: {})", cliVersion, *latest)};
}

namespace {

base::Error runDoctor(const base::Context& ctx, invocation& inv) {
  // Checked before connect, so a mistyped command sends no request.
  if (!inv.args.empty()) return usageError("doctor takes no arguments").err();
  auto conn = connect(ctx, inv);
  if (!conn.ok()) {
    // With --json this prints the checks document first; the returned error then adds a second
    // document to the output.
    if (inv.out.json) emitCredentialFailure(inv.out, conn.error());
    return conn.error();
  }
  const session& s = conn->sess;
  mcpclient::Client& client = *conn->client;
  const env& e = *inv.env;

  std::vector<check> checks;
  // The service refusing the credential (what the failure classification gives exit 3) is the
  // one finding that fails the command.
  std::optional<failure> refused;
  auto noteRefusal = [&](const base::Error& err) {
    // The first refusal is kept, so a later one cannot replace the message that closes the report.
    if (refused) return;
    failure f = classify(err);
    if (f.Exit == 3) refused = std::move(f);
  };

  // Whether a call carrying the credential was answered, and else why none was.
  bool authenticated = false;
  base::Error serviceErr;

  // An interrupt ends the run as "canceled": a step it cut short found nothing, and the report
  // would otherwise show its error as what the service said.
  auto info = client.Initialize(ctx, "tessolvane-cli", cliVersion);
  if (base::Error ended = ctx.err()) return ended;
  if (!info.ok()) {
    noteRefusal(info.error());
    serviceErr = info.error();
    checks.push_back(failed("server", info.error()));
  } else {
    authenticated = true;
    checks.push_back({"server", true,
                      fmt::format("{} {} at {} (protocol {})", info->ServerInfo.Name,
                                  info->ServerInfo.Version, s.mcpURL, info->ProtocolVersion)});
  }

  std::vector<std::string> names;
  // Asked even when Initialize failed, since an answer to either call is enough to show that the
  // credential works.
  auto tools = listCLITools(ctx, client);
  if (base::Error ended = ctx.err()) return ended;
  if (!tools.ok()) {
    noteRefusal(tools.error());
    // Keeps the error of the first failed call, which failedChecksLine explains.
    if (!serviceErr) serviceErr = tools.error();
    checks.push_back(failed("tools", tools.error()));
  } else {
    authenticated = true;
    for (const auto& t : *tools) names.push_back(t.Name);
    // marketsCheck relies on this order for its binary search.
    std::sort(names.begin(), names.end());
    checks.push_back({"tools", !names.empty(), fmt::format("{} tools available", names.size())});
  }

  checks.push_back(tokenCheck(s, e));
  // After a failed listing names is empty, and this check and the next still add their lines as
  // failures, so the report keeps its full length.
  checks.push_back(accountCheck(ctx, client, names));
  if (base::Error ended = ctx.err()) return ended;
  checks.push_back(marketsCheck(ctx, client, names));
  if (base::Error ended = ctx.err()) return ended;

  const installCheck install =
      pathCheck(e.var("PATH"), runningExecutable(e), isExecutableFile, e.goos);
  checks.push_back({"install", install.ok, install.detail});
  checks.push_back(versionCheck(ctx, s.baseURL));
  // Without this test a cancelled fetch would pass as a version that "could not be read".
  if (base::Error ended = ctx.err()) return ended;

  const bool allOK = std::all_of(checks.begin(), checks.end(), [](const check& c) { return c.OK; });

  if (inv.out.json) {
    json::Value list = json::Value::array();
    for (const auto& c : checks) list.push(checkJSON(c));
    json::Value doc = json::Value::map();
    doc.set("base_url", s.baseURL);
    doc.set("checks", std::move(list));
    doc.set("ok", allOK);
    // Given a refusal, emitReport puts its error and exit code into this same document, so the
    // output stays one JSON value.
    return inv.out.emitReport(doc, refused);
  }
  for (const auto& c : checks) {
    // The name with its colon is padded to 9 characters and followed by a space, so the status
    // starts at column 10, counted from 0.
    inv.out.printf("{} {}  {}\n", base::padRight(c.Name + ":", 9), c.OK ? "ok" : "FAIL", c.Detail);
  }
  // The refusal closes the report as the failure (its message and the sign-in hint, exit 3).
  if (refused) return refused->err();
  // Only the text report gets this line; the JSON report has its "ok" member instead.
  if (!allOK) inv.out.info(failedChecksLine(authenticated, serviceErr));
  return {};
}

}  // namespace

command doctorCommand() {
  return command{
      .name = "doctor",
      .summary = "Check the credential, account, tools and markets in one call",
      .usage = "tessolvane doctor",
      .help = R"(Diagnose the local setup: server reachability, available tools, token expiry
(OAuth tokens refresh automatically), plan and credit balance, and market
reachability. Every check is reported; exits non-zero only when the credential
itself does not authenticate. Free.)",
      .run = runDoctor,
  };
}

}  // namespace tessolvane
