/*
 * Takes a tool call from the command line's words to a printed answer or a failure. runCallChecked
 * merges the arguments from their sources, connects, checks them against the tool's schema and
 * hands them to invokeTool. invokeTool runs the credit checks, prepares and sends the call, and
 * then ends in one of three ways: a failure built from an error answer, the following of an
 * accepted run, or present, which prints the data and the credits. The first error ends the run,
 * so a check that must prevent spending has to stand before callTool. The invocation is shared by
 * these steps, and some of them write to it.
 */
#include "cmd/tessolvane/call/tool_call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/call/resilience.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/version.hpp"
#include "cmd/tessolvane/render/clusters.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "cmd/tessolvane/render/renderers.hpp"
#include "packages/base/number.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"
#include "packages/mcpclient/rawjson.hpp"
#include "packages/mcpclient/toolresult.hpp"

namespace tessolvane {

namespace {

// The newest credit schedule this program understands ("v3").
constexpr int64_t creditScheduleVersion = 3;

base::Error withTool(const base::Error& err, const std::string& tool) {
  failure f = classify(err);
  f.Tool = tool;
  return f.err();
}

// The schedule number of "v<digits>..." (what follows the digits is not read), or none.
std::optional<int64_t> scheduleNumber(std::string_view text) {
  // "v3" and "v3-beta" both give 3, while "3", "v" and "vx" give none.
  if (!text.starts_with('v')) return std::nullopt;
  text.remove_prefix(1);
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  return base::parseInt(text.substr(0, n));
}

// "initialize" and the service's credit schedule: a schedule newer than this program knows, or
// one it cannot read, stops paid calls.
base::Error checkCreditSchedule(const base::Context& ctx, mcpclient::Client& client) {
  auto info = client.Initialize(ctx, "tessolvane-cli", cliVersion);
  if (!info.ok()) return info.error();
  // A service that sends no metadata or names no schedule passes; the check below judges only a
  // schedule that is given as text.
  if (!info->Meta.isObject()) return {};
  const json::Value* schedule = info->Meta.get("tessolvane/credit_schedule");
  if (schedule == nullptr || !schedule->isString()) return {};
  auto number = scheduleNumber(schedule->text());
  // The test for an empty number must come first, since the comparison reads its value. "v3"
  // passes, "v4" and "beta" are refused.
  if (!number || *number > creditScheduleVersion) {
    return base::newError(fmt::format(
        "server credit schedule {} is newer or unrecognized; update the CLI before paid calls",
        base::quote(schedule->text())));
  }
  return {};
}

// Under --max-credits, web_search must still have the cost controls the estimate relies on.
base::Error verifySearchBudgetSchema(const base::Context& ctx, invocation& inv,
                                     mcpclient::Client& client, std::string_view tool,
                                     const json::Value& args) {
  // Without a positive limit there is no estimate to protect, so the catalogue is not loaded on
  // this account.
  if (inv.globals.maxCredits <= 0 || tool != "web_search") return {};
  if (base::Error err = loadCatalogue(ctx, inv, client)) return err;
  const mcpclient::Tool* entry = findTool(inv, tool);
  // A tool that is not in the catalogue is refused like one with an unsuitable schema, since
  // neither can be verified. This happens before the call is sent.
  if (entry == nullptr || !compatibleSearchBudgetSchema(entry->InputSchema, args)) {
    return usageError(
               "--max-credits cannot verify this server's web_search cost controls; nothing was "
               "spent")
        .err();
  }
  return {};
}

// What one call charged, from the answer data's own "billing".
std::optional<callBilling> resultBilling(std::string_view data) {
  if (base::trimSpace(data).empty()) return std::nullopt;
  // Only the "billing" member is decoded: answers can be tens of megabytes.
  auto top = mcpclient::rawjson::scanObject(data);
  if (!top.ok()) return std::nullopt;
  const std::string_view* raw = top->find("billing");
  if (raw == nullptr) return std::nullopt;
  auto billing = json::parse(*raw);
  if (!billing.ok() || !billing->isObject()) return std::nullopt;
  std::optional<int64_t> charged;
  bool replayed = false;
  json::Reader br(*billing);
  br.int64("credits_charged_this_call", charged).boolean("replayed", replayed);
  // The charge is required, but "replayed" may be absent and then counts as false. A charge of 0
  // is a real figure and differs from no billing at all.
  if (!br.ok() || !charged) return std::nullopt;
  return callBilling{*charged, replayed};
}

// Each figure is optional on its own, because the metadata may carry the credits without the
// request or the other way round.
struct metaFigures {
  std::optional<int64_t> cost;
  std::optional<callBilling> billing;
  std::optional<json::Value> arguments;  // as the service received them
};

// The cost, the billing and the echoed arguments in a tool result's _meta.
metaFigures resultMeta(std::string_view meta) {
  // Stays empty and is what each failed step returns. Figures are gathered in read, so an
  // unreadable request also discards credits already taken from the same metadata, and the caller
  // never sees a half-read set.
  metaFigures out;
  if (base::trimSpace(meta).empty()) return out;
  auto doc = json::parse(meta);
  if (!doc.ok() || !doc->isObject()) return out;
  json::Reader r(*doc);
  const json::Value* credits = r.object("tessolvane/credits");
  const json::Value* request = r.object("tessolvane/request");
  if (!r.ok()) return out;

  metaFigures read;
  if (credits != nullptr) {
    json::Reader cr(*credits);
    std::optional<int64_t> charged;
    bool replayed = false;
    cr.int64("original_outcome_cost", read.cost)
        .int64("credits_charged_this_call", charged)
        .boolean("replayed", replayed);
    if (!cr.ok()) return out;
    if (charged) read.billing = callBilling{*charged, replayed};
  }
  if (request != nullptr) {
    json::Value args;
    json::Reader rr(*request);
    rr.any("arguments", args);
    if (!rr.ok()) return out;
    // A null or absent value leaves the field empty, and invokeTool then shows the arguments it
    // was given.
    if (!args.isNull()) read.arguments = std::move(args);
  }
  return read;
}

// The saved run that scraper_run_create reports in its answer, or none.
std::optional<mcpclient::AcceptedRun> createdRun(std::string_view data) {
  auto top = mcpclient::rawjson::scanObject(data);
  if (!top.ok()) return std::nullopt;
  const std::string_view* runRaw = top->find("run");
  if (runRaw == nullptr) return std::nullopt;
  auto run = json::parse(*runRaw);
  if (!run.ok() || !run->isObject()) return std::nullopt;
  mcpclient::AcceptedRun accepted;
  json::Reader r(*run);
  r.str("id", accepted.RunID).str("state", accepted.State);
  // A run without an id cannot be followed, so invokeTool goes on as if no run had been reported.
  if (!r.ok() || base::trimSpace(accepted.RunID).empty()) return std::nullopt;
  // Only these states count as ended. A state not listed here, including an empty or unknown one,
  // is treated as still running.
  static const std::set<std::string, std::less<>> ended = {
      "completed", "failed", "canceled", "timed_out", "incomplete", "interrupted"};
  accepted.Terminal = ended.count(accepted.State) > 0;
  // Keeps the run's own JSON text, so members that are not read here are not lost.
  accepted.Run = std::string(*runRaw);
  return accepted;
}

// The keyword_clusters footer: the split of its credits, or its Google-pages charge.
std::string clustersCreditsLine(std::string_view data, std::optional<int64_t> cost) {
  auto doc = json::parse(data);
  if (doc.ok() && doc->isObject()) {
    std::optional<int64_t> total, pages, figures;
    json::Reader r(*doc);
    r.object("credits", [&](json::Reader& cr) {
      cr.int64("total", total).int64("google_pages", pages).int64("figures", figures);
    });
    // The split is printed only when all three figures are there. With total 12, google_pages 10
    // and figures 2 the line reads "12 in all (10 for Google pages, 2 for keyword figures)".
    // Otherwise the known cost is used, and with neither the line is empty and present prints
    // none.
    if (r.ok() && total && pages && figures) {
      return fmt::format("Credits used: {} in all ({} for Google pages, {} for keyword figures)",
                         *total, *pages, *figures);
    }
  }
  if (cost) {
    return fmt::format(
        "Credits used: {} for Google pages (keyword figures are charged on their own)", *cost);
  }
  return {};
}

// The failure of an answer marked as an error.
base::Error answerFailure(const std::string& tool, const mcpclient::ToolResult& result,
                          std::string_view data) {
  std::string code, message, hint, inner;
  bool decoded = false;
  // Only the members read here are decoded, so a large error answer is not built whole.
  if (auto members = mcpclient::rawjson::scanObject(data); members.ok()) {
    // The nested "data" is left out of this read and passed on as raw text in inner, whatever its
    // type or size.
    json::Value doc = mcpclient::rawjson::membersOf(*members, {"code", "error", "hint"});
    json::Reader r(doc);
    r.str("code", code).str("error", message).str("hint", hint);
    decoded = r.ok();
    if (const std::string_view* d = members->find("data");
        decoded && d && !mcpclient::rawjson::isNull(*d)) {
      inner = std::string(*d);
    }
  }
  // A failed read may already have filled some of the strings, so they are cleared before the
  // fallback. An answer that is just a JSON string then becomes the message itself.
  if (!decoded) {
    code.clear();
    message.clear();
    hint.clear();
    if (base::trimSpace(data).starts_with('"')) {
      if (auto doc = json::parse(data); doc.ok() && doc->isString()) message = doc->text();
    }
  }
  failure f = toolFailure(tool, code, message, inner);
  // A hint from the service replaces the one that toolFailure chose; a blank hint does not.
  if (std::string_view h = base::trimSpace(hint); !h.empty()) f.Hint = std::string(h);
  if (auto secs = result.RetryAfterSeconds()) f.withRetryAfter(*secs);
  return f.err();
}

}  // namespace

failure unknownToolFailure(std::string_view tool) {
  failure f;
  f.Exit = 2;
  f.Type = "unknown_tool";
  f.Code = "UNKNOWN_TOOL";
  f.Message = fmt::format("tool {} is not available to this credential", base::quote(tool));
  f.Hint = "Run `tessolvane tools` for the tools your plan includes.";
  return f;
}

// With JSON output this emits a single document and returns. Otherwise it prints the data through
// a renderer, or as indented JSON, and then either adds the credits to a running sum or prints a
// credits line.
base::Error present(invocation& inv, const std::string& tool, const json::Value& shownArguments,
                    std::optional<int64_t> cost, std::optional<callBilling> billing,
                    const std::string& runID, std::string_view data, const renderer& render) {
  // Billing inside the answer's data takes precedence over the billing passed in, which invokeTool
  // reads from the metadata.
  if (auto own = resultBilling(data)) billing = own;
  output& out = inv.out;

  if (out.json) {
    json::Value doc = json::Value::map();
    doc.set("ok", true);
    doc.set("tool", tool);
    doc.set("arguments", shownArguments);
    // credit_cost is always present and is null when the cost is unknown. The charge, the replay
    // mark and the run id are instead left out when there is nothing to report.
    doc.set("credit_cost", cost ? json::Value(static_cast<long long>(*cost)) : json::Value());
    doc.set("data", json::Value::raw(std::string(data)));
    if (billing) {
      doc.set("credits_charged_this_call", static_cast<long long>(billing->Charged));
      doc.set("replayed", billing->Replayed);
    }
    if (!runID.empty()) doc.set("run_id", runID);
    return out.emit(doc);
  }

  // Turns a blank answer into valid JSON before the concise test, the renderer and the indented
  // printing see it.
  if (base::trimSpace(data).empty()) data = "null";
  const bool concise = conciseAnswer(data);
  // A concise answer goes to renderConcise whatever renderer the caller passed, and also when it
  // passed none.
  const renderer chosen = concise ? renderer(renderConcise) : render;

  bool printed = false;
  if (chosen) {
    // The renderer can read the billing from out only while it runs. Clearing it afterwards keeps
    // this call's figures from showing up in later output.
    out.billing = billing ? std::make_shared<callBilling>(*billing) : nullptr;
    printed = chosen(out, data);
    out.billing = nullptr;
  }
  // A renderer that returns false is taken to have printed nothing, so the whole answer is printed
  // here in its place.
  if (!printed) {
    out.printIndented(data);
  }

  // The tool's own credits text counts only if its renderer really printed. The indented fallback
  // and the concise form do not contain it, so they still need the line below.
  const bool selfCredited = printsOwnCredits(tool) && printed && !concise;
  const bool replay = billing && billing->Replayed;
  // When a sum is being collected, the credits go there and no line is printed for the single
  // call. Figures that the renderer has already shown are not added.
  if (out.credits) {
    if (!selfCredited) addToSum(*out.credits, cost, billing ? &*billing : nullptr);
    return {};
  }
  // A replay still gets its line, because the credits shown inside the answer do not say that this
  // call was charged nothing.
  if (selfCredited && !replay) return {};
  // On a replay the cost is what the earlier call used. Printing it as "Credits used" would
  // suggest a second charge.
  if (replay && cost) {
    out.info(
        "Credits charged for this call: 0 (replay of an earlier call with the same idempotency "
        "key, which used {})\n",
        *cost);
  } else if (replay) {
    out.info(
        "Credits charged for this call: 0 (replay of an earlier call with the same idempotency "
        "key)\n");
  } else if (tool == "keyword_clusters") {
    if (std::string line = clustersCreditsLine(data, cost); !line.empty()) {
      out.info("{}\n", line);
    }
  } else if (cost) {
    out.info("Credits used: {}\n", *cost);
  }
  return {};
}

base::Error invokeTool(const base::Context& ctx, invocation& inv, mcpclient::Client& client,
                       const std::string& tool, json::Value& arguments, const renderer& render) {
  // Free tools skip the extra "initialize" exchange. scraper_run_create is named separately so
  // that it is checked even if isFreeTool counts it as free.
  if (!isFreeTool(tool) || tool == "scraper_run_create") {
    if (base::Error err = checkCreditSchedule(ctx, client)) return err;
  }
  // Comes before checkMaxCredits, because the estimate made there is only meaningful if the
  // service has these cost controls.
  if (base::Error err = verifySearchBudgetSchema(ctx, inv, client, tool, arguments)) return err;
  if (base::Error err = checkMaxCredits(inv, tool, arguments)) return err;

  // Must be set before prepareCall, which reads it to decide whether to ask for the short form.
  // Text output without a renderer would otherwise print the full answer as indented JSON.
  inv.textNeedsConcise = !inv.out.json && !render;
  auto prepared = prepareCall(ctx, inv, client, tool, arguments);
  if (!prepared.ok()) return withTool(prepared.error(), tool);

  if (!inv.out.json) inv.out.info("Running {} ...\n", tool);
  auto result =
      callTool(ctx, inv, client, tool, prepared->args, prepared->keyed, prepared->startsNewWork);
  if (!result.ok()) return withTool(result.error(), tool);

  // An error answer's retry hint is read from its data later on.
  const std::string data = result->IsError ? result->Data() : result->TakeData();
  metaFigures meta = resultMeta(result->Meta);
  if (result->IsError) return answerFailure(tool, *result, data);

  json::Value shown;
  // The service's echo is preferred, since it shows what was really received. The key is removed
  // only if it equals the one generated for this call; a key that the user chose stays visible.
  if (!meta.arguments) {
    shown = arguments;
  } else if (!prepared->generatedKey.empty() && meta.arguments->isObject() &&
             meta.arguments->get("idempotency_key") != nullptr &&
             *meta.arguments->get("idempotency_key") == json::Value(prepared->generatedKey)) {
    shown = std::move(*meta.arguments);
    shown.erase("idempotency_key");
  } else {
    shown = std::move(*meta.arguments);
  }

  // The new run is followed under the name in followRunAs, so the user sees that run's outcome and
  // not the answer that created it. If no usable run is found, the answer is handled like any
  // other.
  if (tool == "scraper_run_create" && !inv.followRunAs.empty()) {
    if (auto run = createdRun(data)) {
      return followAccepted(ctx, inv, client, inv.followRunAs, shown, *run, render);
    }
  }
  // The service may answer a long call with a saved run in place of the result, so this has to be
  // tested before the data is printed as a final answer.
  if (auto run = result->Accepted(data)) {
    return followAccepted(ctx, inv, client, tool, shown, *run, render);
  }
  return present(inv, tool, shown, meta.cost, meta.billing, "", data, render);
}

base::Error runCall(const base::Context& ctx, invocation& inv) {
  return runCallChecked(ctx, inv, nullptr);
}

base::Error callWith(const base::Context& ctx, invocation& inv, const std::string& tool,
                     std::vector<std::string> words, const inputCheck& checkInput) {
  // runCallChecked takes the tool from the first word, so the name goes in front and the
  // invocation's earlier words are replaced.
  words.insert(words.begin(), tool);
  inv.args = std::move(words);
  return runCallChecked(ctx, inv, checkInput);
}

base::Error runCallChecked(const base::Context& ctx, invocation& inv,
                           const inputCheck& checkInput) {
  if (inv.args.empty()) {
    return usageError("call needs a tool name; run `tessolvane tools` to list them").err();
  }
  const std::string tool = inv.args.front();
  // Sources are applied in rising order of precedence: --input, then the draft, then key=value
  // pairs. A later one overwrites the same name from an earlier one.
  json::Value args = json::Value::map();
  std::istream* in = inv.env ? inv.env->in : nullptr;
  if (inv.has("input")) {
    auto input = readInputObject(ctx, inv.flag("input"), in);
    if (!input.ok()) return input.error();
    // Sees only the object from --input, before the draft and the pairs are merged in, so it
    // cannot judge the final arguments. runCall passes no check.
    if (checkInput) {
      if (base::Error err = checkInput(*input)) return err;
    }
    args = std::move(*input);
  }
  // Looks at the command's own flag list first, so a draft is read only for a command that
  // declares the flag.
  const bool hasDraftFlag =
      inv.cmd != nullptr && std::any_of(inv.cmd->flags.begin(), inv.cmd->flags.end(),
                                        [](const flagSpec& f) { return f.name == "draft"; });
  if (hasDraftFlag && inv.has("draft")) {
    auto draft = readDraftFile(ctx, inv.flag("draft"), in);
    if (!draft.ok()) return draft.error();
    args.set("draft", std::move(*draft));
  }
  // Parsed before connecting, so a malformed pair fails without any request. Skipping the first
  // word is valid because an empty list was refused above.
  auto kv = parseKeyValues(std::vector<std::string>(inv.args.begin() + 1, inv.args.end()));
  if (!kv.ok()) return kv.error();

  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  mcpclient::Client& client = *conn->client;
  if (base::Error err = loadCatalogue(ctx, inv, client)) return err;
  const mcpclient::Tool* entry = findTool(inv, tool);
  if (entry == nullptr) return unknownToolFailure(tool).err();

  // Only the pairs are fitted to the schema, using their raw text as well as the parsed value:
  // keyword=123 stays the text "123" where a string is expected. Values from --input are already
  // typed JSON and are left alone.
  coerceToSchema(kv->args, kv->raw, entry->InputSchema);
  for (json::Member& m : kv->args.members()) args.set(m.first, std::move(m.second));
  // Runs after the merge, so a misspelled name is caught whichever source it came from, and before
  // invokeTool, so it costs nothing.
  argumentCheck check = unknownArguments(args, entry->InputSchema);
  if (!check.unknown.empty())
    return unknownArgumentError(tool, check.unknown, check.accepted).err();

  return invokeTool(ctx, inv, client, tool, args, callRenderer(tool));
}

// The help text repeats values that are set in resilience.cpp: the 2s and 30s limits of the retry
// pause and the 60s waiting budget. Change them together, or the help will be wrong.
command callCommand() {
  return command{
      .name = "call",
      .summary = "Call any tool with key=value arguments",
      .usage = "tessolvane call <tool> [key=value ...] [--input file.json|-]",
      .help =
          R"(Call any Tessolvane MCP tool by name. Values are read as JSON when they are valid JSON,
else as plain text. Where the tool's schema expects a string the literal text stays;
where it expects an array a single value is wrapped and repeated keys are collected.

--input reads a JSON object of arguments from a file, or from stdin with "-";
key=value pairs override its fields. The JSON result reports the confirmed credit_cost.

Short answers: --concise, --verbosity concise or verbosity=concise ask for the tool's own
summary, --verbosity full for the whole answer. The whole answer behind a summary is
read again with scraper_run_get and view=full.

Long calls and retries: paid calls carry an idempotency key (--idempotency-key, or one
generated per invocation), so the same key and arguments never charge twice. The
generated key is not repeated in the JSON "arguments". After a lost connection or a
server REQUEST_TIMEOUT the call is retried once, after 2s or the server's
retry_after_seconds (at most 30s); --no-retry turns this off, and a --timeout expiry is
never retried. Long calls are accepted as saved runs and the CLI prints progress lines
while it waits; --no-wait prints the run_id at once, and --wait-timeout (default 15m)
bounds the wait, then exits 1 with type still_running and code RUN_STILL_RUNNING (resume
with tessolvane call scraper_run_get run_id=<id>). At a terminal rate limits are waited
out (--wait-rate-limit, by default at most 60s of waiting); --no-wait-rate-limit, or
TESSOLVANE_WAIT_RATE_LIMIT=off, turns that off.)",
      .flags{valueFlag("input", "FILE", "JSON object of arguments from FILE, or \"-\" for stdin")},
      .examples{
          R"(tessolvane call google_serp_scrape keyword="running shoes" country=GB depth=20)",
          R"(tessolvane call google_index_check urls=https://example.com/a urls=https://example.com/b)",
          R"(tessolvane call competitor_gap_extractor target_domain=example.com competitor_domains='["rival.example"]' keywords='["shoes","boots"]')",
          R"(echo '{"keyword":"running shoes","country":"GB"}' | tessolvane call google_serp_scrape --input - --json)",
          R"(tessolvane call google_index_check urls=https://example.com/a --no-wait --json   # returns a run_id at once)",
          R"(tessolvane call scraper_run_get run_id=<id> --json)",
          R"(tessolvane call google_index_check urls=https://example.com/a --wait-rate-limit=30s --wait-timeout 30m)",
      },
      .run = runCall,
  };
}

}  // namespace tessolvane
