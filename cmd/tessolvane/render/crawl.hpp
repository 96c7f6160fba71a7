// The site crawl: its renderer (also used for kept crawl runs) and the issues-by-type list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessolvane {

class output;

// One kind of issue the crawl found, with the pages it affects.
struct crawlIssueGroup {
  std::string Code;
  std::string Problem;
  std::string Severity;
  int64_t PagesAffected = 0;
};

// Prints the crawl answer (raw JSON); false, with nothing printed, when it is not one.
bool renderCrawl(const output& out, std::string_view data);

// renderCrawl for a crawl kept with a project: the retry command keeps the project.
bool renderCrawlOf(const output& out, std::string_view data, std::string_view project);

// The "Issues by type" heading and one line per group.
void renderIssueGroups(const output& out, const std::vector<crawlIssueGroup>& groups);

// A text quoted for a POSIX shell: in single quotes, each "'" written as '\''.
std::string shellQuote(std::string_view text);

}  // namespace tessolvane
