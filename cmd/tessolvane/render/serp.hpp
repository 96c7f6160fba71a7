// Text renderings of Google results, suggestions and markets, the shared helpers of the research
// renderers (truncate, cacheNote), and the market and language check of the research commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

struct invocation;

// White space collapsed to single blanks; longer than width code points becomes the first
// width - 3 code points and "...". Callers pass widths of at least 3.
std::string truncate(std::string_view text, size_t width);

// The header suffix on a collected answer: " (collected <at>)" for a fresh copy with a time,
// " (cached, collected 2h1m1s ago)" for a cached one, else nothing.
std::string cacheNote(std::string_view requestedAt, int64_t ageSeconds);

struct AICitation {
  std::string domain;
};

struct AIOverview {
  bool present = false;
  std::vector<AICitation> citations;
};

// The cited domains, trimmed, without blanks or repeats, in order of first appearance.
std::vector<std::string> aiCitedDomains(const std::optional<AIOverview>& overview);

// "On the page: ..." naming the page's features, or an empty text when there are none.
std::string serpSummaryLine(bool aiOverview, const std::vector<std::string>& citedDomains,
                            bool featuredSnippet, bool localPack, bool knowledgePanel);

// Renderers: the answer's data as raw JSON; false (nothing printed) when it does not decode.
bool renderSERP(const output& out, std::string_view data);
bool renderSuggest(const output& out, std::string_view data);
bool renderMarkets(const output& out, std::string_view data);

// The market and language to send: --country (required, or optional) and --language.
struct localeChoice {
  std::string country;   // upper-case code; empty: send none (auto, or left out)
  std::string language;  // trimmed as typed; empty: send none
  std::optional<failure> fail;
};
localeChoice localeFlags(const invocation& inv, bool required);

}  // namespace tessolvane
