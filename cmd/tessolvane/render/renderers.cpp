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
  std::string_view runTool;  // the name a kept run of the tool carries, or "" when `runs view`
                             // does not render its runs
  bool (*render)(const output& out, std::string_view data);
  bool call;              // `call` renders the tool's answers with it
  bool printsOwnCredits;  // it prints the call's credits itself
};

// A row is looked up by `call`, by `runs view`, or for the credit line after a call of the tool;
// the commands that call a tool themselves pass its renderer directly.
constexpr rendererRow rows[] = {
    {"google_serp_scrape", "serp", renderSERP, false, false},
    {"google_suggest_harvest", "suggest", renderSuggest, false, false},
    {"site_seo_crawler", "crawl", renderCrawl, false, false},
    {"html_metadata_extractor", "extract", renderExtract, false, false},
    {"web_scrape", "web-scrape", renderPage, false, false},
    {"web_search", "search", renderSearch, false, false},
    {"url_fetch", "fetch", renderFetch, false, false},
    {"url_probe", "probe", renderProbe, false, false},
    {"aeo_readiness_check", "aeo-readiness", renderReadiness, false, false},
    {"content_brief_generator", "content-brief", renderBrief, true, false},
    {"keyword_clusters", "keyword-clusters", renderClusters, true, false},
    {"topic_research", "topic-research", renderTopics, true, false},
    {"credit_history", "", renderCreditHistory, true, false},
    {"domain_overview", "", renderDomain, false, true},
    {"backlinks", "", renderBacklinks, false, true},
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
    if (!row.runTool.empty() && (row.tool == tool || row.runTool == tool)) return row.render;
  }
  return renderer();
}

bool printsOwnCredits(std::string_view tool) {
  const rendererRow* row = rowOf(tool);
  return row != nullptr && row->printsOwnCredits;
}

}  // namespace tessolvane
