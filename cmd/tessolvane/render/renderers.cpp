// The tool -> renderer table.
#include "cmd/tessolvane/render/renderers.hpp"

#include "cmd/tessolvane/render/backlinks.hpp"
#include "cmd/tessolvane/render/brief.hpp"
#include "cmd/tessolvane/render/clusters.hpp"
#include "cmd/tessolvane/render/crawl.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "cmd/tessolvane/render/page.hpp"
#include "cmd/tessolvane/render/search.hpp"
#include "cmd/tessolvane/render/serp.hpp"

namespace tessolvane {

namespace {

struct rendererRow {
  std::string_view tool;     // the MCP tool name
  std::string_view runTool;  // the name a kept run of the tool carries, or ""
  bool (*render)(const output& out, std::string_view data);
  bool call;              // `call` renders the tool's answers with it
  bool runs;              // `runs view` renders the tool's kept runs with it
  bool printsOwnCredits;  // it prints the call's credits itself
};

// A row is looked up by `call`, by `runs view`, or for the credit line after a call of the tool;
// the commands that call a tool themselves pass its renderer directly.
constexpr rendererRow rows[] = {
    {"google_serp_scrape", "serp", renderSERP, false, true, false},
    {"google_suggest_harvest", "suggest", renderSuggest, false, true, false},
    {"site_seo_crawler", "crawl", renderCrawl, false, true, false},
    {"html_metadata_extractor", "extract", renderExtract, false, true, false},
    {"web_scrape", "web-scrape", renderPage, false, true, false},
    {"web_search", "search", renderSearch, false, true, false},
    {"url_fetch", "fetch", renderFetch, false, true, false},
    {"url_probe", "probe", renderProbe, false, true, false},
    {"aeo_readiness_check", "aeo-readiness", renderReadiness, false, true, false},
    {"content_brief_generator", "content-brief", renderBrief, true, true, false},
    {"keyword_clusters", "keyword-clusters", renderClusters, true, true, false},
    {"topic_research", "topic-research", renderTopics, true, true, false},
    {"credit_history", "", renderCreditHistory, true, false, false},
    {"domain_overview", "", renderDomain, false, false, true},
    {"backlinks", "", renderBacklinks, false, false, true},
};

const rendererRow* rowOf(std::string_view tool) {
  for (const rendererRow& row : rows) {
    if (row.tool == tool) return &row;
  }
  return nullptr;
}

}  // namespace

renderer callRenderer(std::string_view tool) {
  const rendererRow* row = rowOf(tool);
  return row != nullptr && row->call ? renderer(row->render) : renderer();
}

renderer runRenderer(std::string_view tool) {
  for (const rendererRow& row : rows) {
    if (row.runs && (row.tool == tool || row.runTool == tool)) return row.render;
  }
  return renderer();
}

bool printsOwnCredits(std::string_view tool) {
  const rendererRow* row = rowOf(tool);
  return row != nullptr && row->printsOwnCredits;
}

}  // namespace tessolvane
