// Text renderings of content briefs (with their on-page check) and of topic research.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

// The on-page check inside a content brief: one published page, or a draft.
struct briefPageCheck {
  struct check {
    std::string title, status, found, advice;
  };
  struct missingTerm {
    std::string term;
    int64_t sites = 0;
  };
  std::string url;
  bool draft = false;
  std::string status;
  std::string headline;
  int64_t score = 0;
  std::vector<check> checks;
  std::vector<missingTerm> missingTerms;
  std::vector<std::string> missingTopics;
  std::vector<std::string> unansweredQuestions;
};

// Prints the on-page check; nothing when there is none.
void renderPageCheck(const output& out, const std::optional<briefPageCheck>& check);

// Renderers: the answer's data as raw JSON; false (nothing printed) when it does not decode.
bool renderBrief(const output& out, std::string_view data);
bool renderTopics(const output& out, std::string_view data);

}  // namespace tessolvane
