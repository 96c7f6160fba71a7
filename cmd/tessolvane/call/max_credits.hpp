// The worst-case credit cost of a tool call and the --max-credits gate, with the price rules of
// keyword lists.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "packages/base/error.hpp"

namespace json {
class Value;
}

namespace tessolvane {

struct invocation;

// The tools that never cost credits (28 of them).
const std::set<std::string, std::less<>>& freeTools();
bool isFreeTool(std::string_view tool);

struct creditEstimate {
  int64_t credits = 0;
  bool bounded = false;  // false: the cost cannot be bounded
};
// The worst case of one call, from the tool name and its arguments (an object).
creditEstimate estimateCredits(std::string_view tool, const json::Value& args);

// The --max-credits gate of one call: refuses a call that could cost more than the ceiling. For
// keyword_research and keyword_clusters it writes "max_credits" into `args` itself.
base::Error checkMaxCredits(const invocation& inv, std::string_view tool, json::Value& args);
base::Error checkMaxCredits(int64_t ceiling, std::string_view tool, json::Value& args);

// Whether web_search's input schema (raw JSON) still has the cost controls the estimate relies on.
bool compatibleSearchBudgetSchema(std::string_view schema, const json::Value& args);

// Keyword price rules.
base::Error capKeywordResearch(int64_t ceiling, json::Value& args);
base::Error keywordListFits(int64_t budget, const json::Value& args);
int64_t keywordResearchMaxCredits(const json::Value& args);
int64_t keywordClustersWorstCase(const json::Value& args);

// Argument readers shared by the cost rules.
struct boundedInteger {
  int64_t value = 0;
  bool usable = false;
};
boundedInteger boundedSearchInteger(const json::Value& args, std::string_view name, int64_t def,
                                    int64_t min, int64_t max);
int64_t argInt(const json::Value& args, std::string_view name, int64_t def);
std::vector<std::string> argStrings(const json::Value& args, std::string_view name);

}  // namespace tessolvane
