// runs list, runs view and runs delete.
#include "cmd/tessolvane/research/runs/runs.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/accepted_runs.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "cmd/tessolvane/render/renderers.hpp"
#include "cmd/tessolvane/render/runs.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// Lists, shows and deletes saved runs through the service's scraper_run_* tools. The run functions
// do their local checks first, then connect, so a refused command line costs no request. List and
// delete hand one argument map and a renderer to invokeTool. View reads the run itself, perhaps
// twice, and passes a completed one to presentRetained, while other states go through settleRun.
// The entries at the end tie names, flags and help to these functions.
constexpr std::string_view runGetTool = "scraper_run_get";

// Exactly one positional word that is a run id, or the usage failure.
base::Result<std::string> oneRunID(const invocation& inv, std::string_view needsMessage) {
  // No id and several ids get the same refusal, and front() below relies on exactly one word being
  // there.
  if (inv.args.size() != 1) return usageError(std::string(needsMessage)).err();
  const std::string& word = inv.args.front();
  if (!validRunID(word)) {
    return usageError("{} is not a run id (run_ followed by 32 hex characters)", base::quote(word))
        .err();
  }
  return word;
}

}  // namespace

bool validRunID(std::string_view word) {
  constexpr std::string_view prefix = "run_";
  // The length test fixes the word at 4 + 32 = 36 characters, so the loop sees exactly 32. An
  // empty word, 31 or 33 digits, or a trailing newline already stop here.
  if (word.size() != prefix.size() + 32 || !word.starts_with(prefix)) return false;
  for (char c : word.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string runToolAlias(std::string_view value) {
  // Built once, on the first call. The transparent std::less<> lets find() take a string_view
  // without making a string. Keys match whole and in exact case: "aeo" becomes "ai-visibility",
  // but "aeo-readiness" passes through unchanged.
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"gap", "competitor-gap"}, {"metadata", "extract"},    {"ai-overview", "ai-visibility"},
      {"aeo", "ai-visibility"},  {"brief", "content-brief"}, {"clusters", "keyword-clusters"},
      {"scrape", "web-scrape"},
  };
  auto it = aliases.find(value);
  return it == aliases.end() ? std::string(value) : it->second;
}

base::Error presentRetained(invocation& inv, const std::string& tool, savedRun&& run,
                            const renderer& render) {
  // Cost and id are copied out before the next step moves the result from run; run must not be
  // read after that.
  const std::optional<int64_t> cost = run.cost();
  const std::string id = run.ID;
  std::string data = std::move(run).result();
  const output& out = inv.out;

  if (out.json) {
    // The envelope keeps two costs apart: the credits for this read, fixed at 0, and
    // run_credit_cost, what the run itself used, or null when unknown. A run that cost 3 gives
    // credit_cost 0 and run_credit_cost 3.
    json::Value doc = json::Value::map();
    doc.set("arguments", json::Value());
    doc.set("credit_cost", 0);
    doc.set("credits_charged_this_call", 0);
    // A blank result becomes JSON null; other text goes in as raw JSON, so it appears as an object
    // rather than a quoted string.
    doc.set("data", base::isBlank(data) ? json::Value() : json::Value::raw(std::move(data)));
    doc.set("ok", true);
    doc.set("run_credit_cost", cost ? json::Value(static_cast<long long>(*cost)) : json::Value());
    doc.set("run_id", id);
    doc.set("tool", tool);
    return out.emit(doc);
  }

  // Gives the steps below a JSON document to work on even when the run kept no result.
  if (base::isBlank(data)) data = "null";
  // Stays false when there is no renderer or the renderer declines the data, and then the result
  // is printed as indented JSON. A concise answer goes to renderConcise before the tool's own
  // renderer is considered.
  bool printed = false;
  if (conciseAnswer(data)) {
    printed = renderConcise(out, data);
  } else if (render) {
    printed = render(out, data);
  }
  if (!printed) {
    out.printIndented(data);
  }
  if (cost) {
    out.info(
        "Credits charged for this read: 0 (reading a kept run is free; the run used {} when it "
        "ran)\n",
        *cost);
  } else {
    out.info("Credits charged for this read: 0 (reading a kept run is free)\n");
  }
  return {};
}

namespace {

base::Error runRunsList(const base::Context& ctx, invocation& inv) {
  // Trimmed before the test, so --tool "   " is refused just like a missing flag.
  const std::string value(base::trimSpace(inv.flag("tool")));
  if (value.empty()) {
    return usageError(
               "runs list needs --tool (a command name (serp, suggest, index-check, crawl, "
               "metadata, scrape, search, volatility, gap, ai-overview, aeo-readiness, brief, "
               "clusters, fetch, probe), or its MCP tool name (competitor_gap_extractor))")
        .err();
  }
  json::Value args = json::Value::map();
  args.set("tool", runToolAlias(value));

  intFlagResult limit = inv.intFlag("limit");
  if (limit.fail) return limit.fail->err();
  // Without --limit the key is left out and the service chooses the number. 1 and 50 are both
  // accepted.
  if (limit.given) {
    if (limit.value < 1 || limit.value > 50) {
      return usageError("--limit must be between 1 and 50").err();
    }
    args.set("limit", limit.value);
  }
  if (inv.has("project")) {
    args.set("project_id", std::string(base::trimSpace(inv.flag("project"))));
  }

  // conn owns the client used below, so it has to stay alive until invokeTool returns.
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "scraper_run_list", args, renderRunsList);
}

base::Error runRunsDelete(const base::Context& ctx, invocation& inv) {
  auto id = oneRunID(inv, "runs delete needs exactly one run id (run_...)");
  if (!id.ok()) return id.error();
  // The id's count and form are the only things checked here; whether the run exists or has
  // finished is not looked up before the call.
  json::Value args = json::Value::map();
  args.set("run_id", *id);

  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "scraper_run_delete", args, renderRunDeleted);
}

base::Error runRunsView(const base::Context& ctx, invocation& inv) {
  auto id = oneRunID(inv, "runs view needs exactly one run id (run_...)");
  if (!id.ok()) return id.error();
  const std::string runID = *id;

  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  if (base::Error err = loadCatalogue(ctx, inv, *conn->client)) return err;

  const bool text = !inv.out.json;
  // Fills in only an empty verbosity, so --verbosity full stands. It has to happen before
  // conciseRuns looks at inv.
  if (text && inv.globals.verbosity.empty()) inv.globals.verbosity = "concise";
  const std::string view = text && conciseRuns(inv) ? "summary" : "full";

  auto poll = pollClient(*conn->client);
  const std::string getTool(runGetTool);
  // Three outcomes follow: an error to return as it is, no run at all, or a run whose state
  // decides the rest.
  runRead read = readRun(ctx, inv, *poll, getTool, runID, view);
  if (read.err) return read.err;
  if (!read.run) {
    // A read that failed in passing is the service's trouble, not the user's: it keeps the
    // type, code and retry hint of its cause, and exit status 1.
    failure f = read.transient ? *read.transient : makeFailure(1, "error", "", "");
    f.Exit = 1;
    // Only the message, exit status and run id are replaced. A read refused with HTTP 429 still
    // reports type rate_limited, with this text in place of the original.
    f.Message = fmt::format("run {} could not be read just now; try again", runID);
    f.RunID = runID;
    if (f.Tool.empty()) f.Tool = getTool;
    return f.err();
  }

  savedRun run = std::move(*read.run);
  // An answer may leave out the id; the one the user typed then stands in, so output and messages
  // still name the run.
  if (run.ID.empty()) run.ID = runID;
  const std::string tool = base::isBlank(run.Tool) ? getTool : run.Tool;

  if (run.State == "completed") {
    // Looked up by run.Tool, not by the tool fallback above: a run without a tool name gets no
    // renderer and ends up as concise text or indented JSON.
    const renderer render = runRenderer(run.Tool);
    // A kept run is never a replay, so its result is the bytes as read and is looked at there.
    if (text && render && conciseAnswer(run.Result)) {
      // A summary lacks the fields a renderer prints. For a crawl the first read may hold only a
      // headline, while the page lines need the full result.
      runRead whole = readRun(ctx, inv, *poll, getTool, runID, "full");
      // If the second read fails or no longer shows a completed run, the summary already in hand
      // is kept and printed instead of an error.
      if (!whole.err && whole.run && whole.run->State == "completed") {
        run = std::move(*whole.run);
        if (base::isBlank(run.ID)) run.ID = runID;
      }
    }
    return presentRetained(inv, tool, std::move(run), render);
  }

  // settleRun answers for the states it can settle, such as failed. An empty optional means the
  // run is still going, which is reported without waiting for it.
  if (auto settled = settleRun(inv, tool, json::Value(), run, renderer())) return *settled;
  return stillRunning(tool, run.ID, run.State, "the run has not finished").err();
}

command runsGroupEntry() {
  // The group has no run function of its own; its work lies in the three subcommands.
  return command{
      .name = "runs",
      .summary = "Manage saved runs (list recent runs, show one, delete a finished run)",
      .usage =
          "tessolvane runs list --tool <tool> | tessolvane runs view <run_id> | tessolvane runs "
          "delete <run_id>",
      .help = R"(Saved run commands.

Subcommands:
  list      list recent saved runs for one tool (scraper_run_list)
  view      show one saved run's answer as text (scraper_run_get)
  delete    permanently delete one finished saved run (scraper_run_delete)

To cancel a run use: tessolvane call scraper_run_cancel run_id=<id>.)",
      .group = true,
  };
}

command runsListEntry() {
  // The flag names here must match the strings that runRunsList looks up on inv.
  return command{
      .name = "runs list",
      .summary = "List recent saved runs for one tool (scraper_run_list)",
      .usage = "tessolvane runs list --tool <tool> [--limit 1-50] [--project PROJECT_ID]",
      .help =
          R"(List the retained saved runs of one tool, newest first, with their state and what each
cost. Name the tool by its command (serp, suggest, index-check, crawl, metadata, scrape,
search, volatility, gap, ai-overview, aeo-readiness, brief, clusters, fetch, probe) or
by its MCP tool name.
Read one with: tessolvane runs view <run_id>. Free.)",
      .flags{
          valueFlag("tool", "TOOL", "required: run tool name, e.g. crawl, search, ai-visibility"),
          valueFlag("limit", "N", "runs to return, 1-50", "10"),
          valueFlag("project", "PROJECT_ID", "only runs linked to this project"),
      },
      .run = runRunsList,
  };
}

command runsViewEntry() {
  return command{
      .name = "runs view",
      .summary =
          "Show one saved run's answer as text, like a call the CLI waited for "
          "(scraper_run_get)",
      .usage = "tessolvane runs view <run_id> [--verbosity full] [--json]",
      .help =
          R"(Read one retained saved run (runs are kept 30 days; reading is free). As text it shows
the run's concise answer, the same form shown after waiting for a run; --verbosity full
asks for the whole answer and --json prints the whole result. A run that is still going
is reported with its state.)",
      .run = runRunsView,
  };
}

command runsDeleteEntry() {
  // The conditions in this help are not tested by runRunsDelete, so the text has to follow what
  // the service does.
  return command{
      .name = "runs delete",
      .summary = "Permanently delete a finished saved run (scraper_run_delete)",
      .usage = "tessolvane runs delete <run_id>",
      .help =
          R"(Delete one finished saved run from the workspace: on success its inputs, results and
receipt leave the run file at once instead of waiting for the 30-day retention limit.

  - Only finished runs can be deleted; an active run is refused. Cancel it with
    tessolvane call scraper_run_cancel run_id=<id>, wait until it has finished, then
    delete it.
  - A finished run whose charge is not yet confirmed is kept until it is.
  - A legacy synchronous result may be refused while old raw retry receipts drain;
    retry later. Newer results can be deleted at once.
  - Deleting cannot be undone, never refunds or re-charges anything and costs no
    credits.
  - A matching retry while the 24-hour receipt remains reports the deleted result as
    unavailable without executing or charging again; after the receipt expires the same
    key can start and charge a new call.
  - Deleting needs a recent sign-in when browser sign-in is used.)",
      .run = runRunsDelete,
  };
}

}  // namespace

std::vector<command> runsCommands() {
  return {runsGroupEntry(), runsListEntry(), runsViewEntry(), runsDeleteEntry()};
}

}  // namespace tessolvane
