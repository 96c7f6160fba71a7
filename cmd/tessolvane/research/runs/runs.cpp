// runs list, runs view and runs delete.
#include "cmd/tessolvane/research/runs/runs.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cmd/tessolvane/research/crawl/crawl.hpp"
#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/research/web/page.hpp"
#include "cmd/tessolvane/render/brief.hpp"
#include "cmd/tessolvane/render/clusters.hpp"
#include "cmd/tessolvane/render/concise.hpp"
#include "cmd/tessolvane/render/serp.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/call/accepted_runs.hpp"
#include "cmd/tessolvane/research/web/search.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "packages/base/text.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

constexpr std::string_view runGetTool = "scraper_run_get";

bool blank(std::string_view s) {
  return base::trimSpace(s).empty();
}

// Exactly one positional word that is a run id, or the usage failure.
base::Result<std::string> oneRunID(const invocation& inv, std::string_view needsMessage) {
  if (inv.args.size() != 1) return usageError(std::string(needsMessage)).err();
  const std::string& word = inv.args.front();
  if (!validRunID(word)) {
    return usageError("{} is not a run id (run_ followed by 32 hex characters)", base::quote(word))
        .err();
  }
  return word;
}

struct listedRun {
  std::string id, tool, state, outcome, summary, startedAt, createdAt;
  std::optional<int64_t> creditCost;
};

}  // namespace

bool validRunID(std::string_view word) {
  constexpr std::string_view prefix = "run_";
  if (word.size() != prefix.size() + 32 || !word.starts_with(prefix)) return false;
  for (char c : word.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

renderer runRenderer(std::string_view tool) {
  static const std::map<std::string, renderer, std::less<>> table = [] {
    const std::pair<std::pair<const char*, const char*>, renderer> rows[] = {
        {{"serp", "google_serp_scrape"}, renderSERP},
        {{"suggest", "google_suggest_harvest"}, renderSuggest},
        {{"crawl", "site_seo_crawler"}, renderCrawl},
        {{"extract", "html_metadata_extractor"}, renderExtract},
        {{"web-scrape", "web_scrape"}, renderPage},
        {{"search", "web_search"}, renderSearch},
        {{"fetch", "url_fetch"}, renderFetch},
        {{"probe", "url_probe"}, renderProbe},
        {{"aeo-readiness", "aeo_readiness_check"}, renderReadiness},
        {{"content-brief", "content_brief_generator"}, renderBrief},
        {{"keyword-clusters", "keyword_clusters"}, renderClusters},
        {{"topic-research", "topic_research"}, renderTopics},
    };
    std::map<std::string, renderer, std::less<>> m;
    for (const auto& [names, render] : rows) {
      m.emplace(names.first, render);
      m.emplace(names.second, render);
    }
    return m;
  }();
  auto it = table.find(tool);
  return it == table.end() ? renderer() : it->second;
}

std::string runToolAlias(std::string_view value) {
  static const std::map<std::string, std::string, std::less<>> aliases = {
      {"gap", "competitor-gap"}, {"metadata", "extract"},    {"ai-overview", "ai-visibility"},
      {"aeo", "ai-visibility"},  {"brief", "content-brief"}, {"clusters", "keyword-clusters"},
      {"scrape", "web-scrape"},
  };
  auto it = aliases.find(value);
  return it == aliases.end() ? std::string(value) : it->second;
}

std::string savedRunsRoomLine(int64_t kept, int64_t limit, bool full) {
  std::string line = fmt::format("Saved runs kept: {} of {}.", kept, limit);
  if (full) {
    line +=
        " Full: new runs are refused until you delete finished runs you no longer need "
        "(tessolvane runs delete <run_id>) or they reach 30 days.";
  } else if (10 * kept >= 9 * limit) {
    line +=
        " Nearly full: delete finished runs you no longer need with tessolvane runs delete "
        "<run_id>.";
  }
  return line;
}

bool renderRunsList(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok() || !(doc->isObject() || doc->isNull())) return false;
  json::Reader r(*doc);
  std::vector<listedRun> runs;
  std::string nextCursor;
  if (const json::Value* list = r.array("runs")) {
    for (const json::Value& item : list->items()) {
      json::Reader ir(item);
      listedRun run;
      ir.str("id", run.id)
          .str("tool", run.tool)
          .str("state", run.state)
          .str("outcome", run.outcome)
          .str("summary", run.summary)
          .str("started_at", run.startedAt)
          .str("created_at", run.createdAt);
      if (const json::Value* cost = item.isObject() ? item.get("credit_cost") : nullptr;
          cost != nullptr && !cost->isNull()) {
        int64_t n = 0;
        ir.int64("credit_cost", n);
        run.creditCost = n;
      }
      if (!ir.ok()) return false;
      runs.push_back(std::move(run));
    }
  }
  r.str("next_cursor", nextCursor);
  int64_t kept = 0, limit = 0;
  bool full = false, hasRoom = false;
  if (const json::Value* room = r.object("room")) {
    hasRoom = true;
    json::Reader rr(*room);
    rr.int64("kept", kept).int64("limit", limit).boolean("full", full);
    if (!rr.ok()) return false;
  }
  if (!r.ok()) return false;

  std::string text;
  if (hasRoom && limit > 0) text += savedRunsRoomLine(kept, limit, full) + "\n";
  if (runs.empty()) {
    out.printf("{}No saved runs.\n", text);
    return true;
  }
  for (const listedRun& run : runs) {
    const std::string cost =
        run.creditCost ? fmt::format(" ({} credits)", *run.creditCost) : std::string();
    text += fmt::format("{}  {}  {}{}  {}  {}\n", run.id, run.tool, run.state, cost,
                        run.startedAt.empty() ? run.createdAt : run.startedAt, run.summary);
  }
  if (!nextCursor.empty()) {
    text += fmt::format(
        "More runs follow; page with scraper_run_list before={} via: tessolvane call "
        "scraper_run_list tool=<tool> before={}\n",
        nextCursor, nextCursor);
  }
  out.printf(std::string_view(text));
  return true;
}

bool renderRunDeleted(const output& out, std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok() || !doc->isObject()) return false;
  bool deleted = false;
  std::string runID;
  json::Reader r(*doc);
  r.boolean("deleted", deleted).str("run_id", runID);
  if (!r.ok() || !deleted || runID.empty()) return false;
  out.printf("Deleted run {}. Its inputs, results and receipt are permanently removed.\n", runID);
  return true;
}

base::Error presentRetained(invocation& inv, const std::string& tool, const savedRun& run,
                            const renderer& render) {
  std::string data = run.result();
  const std::optional<int64_t> cost = run.cost();
  const output& out = inv.out;

  if (out.json) {
    json::Value doc = json::Value::map();
    doc.set("arguments", json::Value());
    doc.set("credit_cost", 0);
    doc.set("credits_charged_this_call", 0);
    doc.set("data", blank(data) ? json::Value() : json::Value::raw(data));
    doc.set("ok", true);
    doc.set("run_credit_cost", cost ? json::Value(static_cast<long long>(*cost)) : json::Value());
    doc.set("run_id", run.ID);
    doc.set("tool", tool);
    return out.emit(doc);
  }

  if (blank(data)) data = "null";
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

base::Error runRunsList(const base::Context& ctx, invocation& inv) {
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
  if (limit.given) {
    if (limit.value < 1 || limit.value > 50) {
      return usageError("--limit must be between 1 and 50").err();
    }
    args.set("limit", limit.value);
  }
  if (inv.has("project")) {
    args.set("project_id", std::string(base::trimSpace(inv.flag("project"))));
  }

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "scraper_run_list", args, renderRunsList);
}

base::Error runRunsDelete(const base::Context& ctx, invocation& inv) {
  auto id = oneRunID(inv, "runs delete needs exactly one run id (run_...)");
  if (!id.ok()) return id.error();
  json::Value args = json::Value::map();
  args.set("run_id", *id);

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  return invokeTool(ctx, inv, *conn->client, "scraper_run_delete", args, renderRunDeleted);
}

base::Error runRunsView(const base::Context& ctx, invocation& inv) {
  auto id = oneRunID(inv, "runs view needs exactly one run id (run_...)");
  if (!id.ok()) return id.error();
  const std::string runID = *id;

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  if (base::Error err = loadCatalogue(ctx, inv, *conn->client)) return err;

  const bool text = !inv.out.json;
  if (text && inv.globals.verbosity.empty()) inv.globals.verbosity = "concise";
  const std::string view = text && conciseRuns(inv) ? "summary" : "full";

  auto poll = pollClient(*conn->client);
  const std::string getTool(runGetTool);
  runRead read = readRun(ctx, inv, *poll, getTool, runID, view);
  if (read.err) return read.err;
  if (!read.run) {
    // A read that failed in passing is the service's trouble, not the user's: it keeps the
    // type, code and retry hint of its cause, and exit status 1.
    failure f = read.transient ? *read.transient : makeFailure(1, "error", "", "");
    f.Exit = 1;
    f.Message = fmt::format("run {} could not be read just now; try again", runID);
    f.RunID = runID;
    if (f.Tool.empty()) f.Tool = getTool;
    return f.err();
  }

  savedRun run = std::move(*read.run);
  if (run.ID.empty()) run.ID = runID;
  const std::string tool = blank(run.Tool) ? getTool : run.Tool;

  if (run.State == "completed") {
    const renderer render = runRenderer(run.Tool);
    if (text && render && conciseAnswer(run.result())) {
      runRead whole = readRun(ctx, inv, *poll, getTool, runID, "full");
      if (!whole.err && whole.run && whole.run->State == "completed") {
        run = std::move(*whole.run);
        if (blank(run.ID)) run.ID = runID;
      }
    }
    return presentRetained(inv, tool, run, render);
  }

  if (auto settled = settleRun(inv, tool, json::Value(), run, renderer())) return *settled;
  return stillRunning(tool, run.ID, run.State, "the run has not finished").err();
}

}  // namespace tessolvane
