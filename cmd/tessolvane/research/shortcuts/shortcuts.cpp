// Shortcut commands: their positional words become one named argument of a fixed tool, every
// key=value word passes through, and `call` does the rest.
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// Builds commands that are thin fronts for one fixed tool. The entry functions describe each
// command, and shortcut or passThrough makes the function it runs. When the command runs, the
// typed words are split into key=value words and positional ones, the positional ones are given
// the argument's name, and callWith takes over from there. Bad usage found here is returned as an
// error before callWith is reached; only the content of --input is left to a check handed to it.
// Messages use the command's name, or the tool's when the invocation has no command.
std::string commandName(const invocation& inv, std::string_view fallback) {
  return inv.cmd != nullptr ? inv.cmd->name : std::string(fallback);
}

// Makes an argument name readable in messages: target_brand becomes "target brand". It works on
// its own copy, so the name sent to the tool keeps its underscores.
std::string spaced(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// Whether the --input object gives the argument: a member that is not null, not a blank text
// and not an empty list.
bool inputGives(const json::Value& input, std::string_view name) {
  // Input that is not an object has no members to look up, so it counts as not giving the
  // argument.
  const json::Value* v = input.isObject() ? input.get(name) : nullptr;
  if (v == nullptr || v->isNull()) return false;
  // Text made only of white space counts as missing.
  if (v->isString()) return !base::trimSpace(v->text()).empty();
  if (v->isArray()) return !v->items().empty();
  // Numbers, booleans and objects count as given whatever they hold, including 0, false and an
  // empty object.
  return true;
}

}  // namespace

// Runs `call` with the tool followed by the invocation's words as given.
runFunc passThrough(std::string tool) {
  // The closure owns its copy of the tool name, because it is stored in a command and runs long
  // after this function has returned. The words are neither sorted nor checked here.
  return [tool = std::move(tool)](const base::Context& ctx, invocation& inv) {
    return callWith(ctx, inv, tool, inv.args);
  };
}

// True for an empty list as well. The credits and etsy market commands rely on this, as both may
// be typed without further words.
bool allKeyValues(const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [](const std::string& w) { return keyValueArgument(w); });
}

// Makes the run function for a command whose positional words stand for argName. With many set,
// each word becomes one more value of that argument; otherwise exactly one word is accepted.
runFunc shortcut(std::string argName, bool many, std::string tool) {
  return [argName = std::move(argName), many, tool = std::move(tool)](const base::Context& ctx,
                                                                      invocation& inv) {
    // The split keeps the typed order within each list but forgets how the two kinds were mixed,
    // so options may stand before, between or after the positional words.
    std::vector<std::string> keyValues, positional;
    for (const std::string& word : inv.args) {
      (keyValueArgument(word) ? keyValues : positional).push_back(word);
    }
    const std::string name = commandName(inv, tool);
    // Shared by the direct refusal and by the check on --input, so both give the same message,
    // such as "topics needs a topic; see: tessolvane topics --help".
    auto needs = [&] {
      return usageError("{} needs a {}; see: tessolvane {} --help", name, spaced(argName), name)
          .err();
    };
    // A key=value word does not stand in for the positional one, even when it names the same
    // argument. Without --input, such a command line is refused here.
    if (positional.empty()) {
      // The argument may come from the --input object instead; `call` reads it, and it is
      // refused there, before anything is sent, when it does not hold the argument.
      if (!inv.has("input")) return needs();
      // Returns an empty error when the input gives the argument. The lambda refers to this
      // function's locals, so callWith must be done with it before it returns.
      inputCheck check = [&](const json::Value& input) {
        return inputGives(input, argName) ? base::Error() : needs();
      };
      return callWith(ctx, inv, tool, std::move(keyValues), check);
    }
    // Typically an unquoted phrase: "brief running shoes" arrives as two words. Joining them would
    // be a guess, so the message asks for quotes.
    if (positional.size() > 1 && !many) {
      return usageError(
                 "{} takes one {}; quote it if it has spaces, and pass other arguments as "
                 "key=value",
                 name, spaced(argName))
          .err();
    }
    std::vector<std::string> words;
    words.reserve(positional.size() + keyValues.size());
    // The name is repeated for each word: "clusters a b country=GB" becomes keywords=a keywords=b
    // country=GB.
    for (const std::string& word : positional) words.push_back(argName + "=" + word);
    // The user's own key=value words follow the named ones, unchanged and in their typed order.
    words.insert(words.end(), keyValues.begin(), keyValues.end());
    // No check goes along on this path, since a positional word has already supplied the argument.
    return callWith(ctx, inv, tool, std::move(words));
  };
}

namespace {

// Runs the statement command. It has no main argument that a bare word could fill, so a positional
// word is refused with the accepted keys listed, instead of being passed on.
base::Error runCredits(const base::Context& ctx, invocation& inv) {
  if (!allKeyValues(inv.args)) {
    return usageError(
               "credits takes key=value arguments only (days, limit, tool); see: tessolvane "
               "credits --help")
        .err();
  }
  // With no words at all the tool is called without arguments, which leaves the period and the
  // limit to its defaults.
  return callWith(ctx, inv, "credit_history", inv.args);
}

// The typed phrase becomes keyword. The draft flag is declared here but not read by the shortcut;
// it travels on in the invocation handed to callWith. By the figures in the help, a live brief
// costs at most 5 for the results page, 10 for the ranking pages and 1 for page_url, so 16
// credits.
command briefEntry() {
  return command{
      .name = "brief",
      .summary =
          "Build a content brief for a keyword from the pages that rank (content_brief_generator)",
      .usage =
          "tessolvane brief \"<keyword>\" [country=GB] [language=en] [freshness=standard|fresh] "
          "[page_url=https://...] [--draft FILE [draft_title=...] [draft_description=...]]",
      .help =
          R"(Build a content brief for one keyword in one market from the Google results and up to 10
ranking pages. Pages that declare a different language are usually left out.
page_url=https://... also checks one of your pages against the keyword and the ranking pages
(an on-page SEO check, in page_check). --draft FILE scores an unpublished text instead
(plain text, Markdown with # headings, or HTML; "-" reads stdin), with draft_title=... and
draft_description=...; a draft is not fetched, so it costs nothing extra.
Other arguments are key=value, as listed by: tessolvane tools content_brief_generator
Cost: the Google results page (5 credits live, 0 cached) plus 1 credit per ranking page read,
and 1 for page_url when it could be read.)",
      .flags{
          inputFlag(),
          valueFlag("draft", "FILE",
                    "score the text in FILE (or \"-\" for stdin) against the keyword: the SEO "
                    "writing assistant"),
      },
      .examples{R"(tessolvane brief "running shoes" country=GB)"},
      .toolArgs = true,
      .run = shortcut("keyword", false, "content_brief_generator"),
  };
}

// The single word becomes topic, so a topic of several words needs quotes. Everything else, such
// as country=GB, reaches the tool as typed.
command topicsEntry() {
  return command{
      .name = "topics",
      .summary = "Turn a topic into subtopics, questions and headlines (topic_research)",
      .usage =
          "tessolvane topics \"<topic>\" [country=GB] [language=en] [freshness=standard|fresh]",
      .help =
          R"(Google autocomplete for a topic, grouped into subtopics (the searches that share a word),
with the questions people ask (People Also Ask and autocomplete) and the headlines of the
pages in Google's top 10. Subtopics are in Google's order, not by search volume; for volumes
use tessolvane call keyword_metrics.
Other arguments are key=value, as listed by: tessolvane tools topic_research
Cost: the Google results page (5 credits live, 0 cached) plus autocomplete (1 live, 0
cached), each only when delivered, so at most 6.)",
      .flags{inputFlag()},
      .toolArgs = true,
      .run = shortcut("topic", false, "topic_research"),
  };
}

// Takes several positional words, each sent as keywords. The shortcut insists on at least one but
// does not check the range of 2 to 100 named in the help, so a single keyword is passed on.
command clustersEntry() {
  return command{
      .name = "clusters",
      .summary =
          "Group a keyword list into pages and topics: a keyword strategy (keyword_clusters)",
      .usage =
          "tessolvane clusters \"<keyword>\" \"<keyword>\" [...] [country=GB] [site=example.com] "
          "[figures=false]",
      .help =
          R"(A keyword strategy for 2 to 100 keywords, the same as the workspace's Keyword strategy page.
Keywords whose Google top 10 share at least 3 pages go on one page, and the biggest keyword
starts each page; pages that share a main word form a topic with a pillar page. Each page
lists its keywords with monthly searches, difficulty and intent, the pages ranking now and,
with site=, where your site ranks. A long list runs in the background and the CLI waits for
it.
Cost: at most 6 credits a keyword (a new Google page 5, its keyword figures 1), so 7 keywords
cost at most 42. Pages your account already read, pages read in the last 24 hours and
figures already stored are free; figures=false is free and buys no figures. The receipt and
the "Credits used" line give what was charged. With --max-credits N the server refuses
before charging when the most the list could cost is above N; max_credits=0 answers only a
list that is free.)",
      .flags{inputFlag()},
      .toolArgs = true,
      .run = shortcut("keywords", true, "keyword_clusters"),
  };
}

// Each positional word is sent as one value of urls, with no check of its form here. At the price
// in the help, three URLs checked live cost 15 credits.
command indexCheckEntry() {
  return command{
      .name = "index-check",
      .summary = "Check whether URLs appear in Google (google_index_check)",
      .usage = "tessolvane index-check <url> [url...] [country=US] [language=en]",
      .help =
          R"(Check whether each URL appears in a Google site: search (a heuristic, not Search Console).
Other arguments are key=value, as listed by: tessolvane tools google_index_check
Cost: 5 credits per URL checked live, 0 from cache.)",
      .flags{inputFlag()},
      .examples{"tessolvane index-check https://example.com/a https://example.com/b country=GB"},
      .toolArgs = true,
      .run = shortcut("urls", true, "google_index_check"),
  };
}

// Several keywords may be given and each is charged by itself: two keywords fetched live cost up
// to 2 times 10, so 20 credits.
command volatilityEntry() {
  return command{
      .name = "volatility",
      .summary =
          "How much Google results moved since your last check; the first check only records a "
          "starting point (serp_volatility_sensor)",
      .usage = "tessolvane volatility \"<keyword>\" [\"<keyword>\"...] [country=US] [language=en]",
      .help =
          R"(Score how much the Google results for a set of keywords moved since the last observation.
The first call only saves a baseline: call again hours or days later.
Other arguments are key=value, as listed by: tessolvane tools serp_volatility_sensor
Cost per keyword: its top 20 results, two Google pages at 5 credits each when fetched live (0
from cache), so up to 10.)",
      .flags{inputFlag()},
      .examples{R"(tessolvane volatility "running shoes" "trail shoes" country=GB)"},
      .toolArgs = true,
      .run = shortcut("keywords", true, "serp_volatility_sensor"),
  };
}

}  // namespace

// Uses runCredits instead of a shortcut because no argument is required. It also declares no
// --input flag, unlike the shortcut entries here, so its arguments are typed as key=value words.
command creditsCommand() {
  return command{
      .name = "credits",
      .summary = "What used your credits: each charge, by tool and by day (credit_history)",
      .usage = "tessolvane credits [days=30] [limit=200] [tool=NAME]",
      .help =
          R"(The workspace's credit statement: the credits used in the last days (days=1-90, default 30,
UTC), each charge with its time, tool, what it was for and credits, and totals by tool and by
day. Each day is checked against the balance's own record; credits that cannot be listed one
by one are said, not hidden. limit= caps the charges listed (1-5000, default 200); the
totals always cover the whole period. tool=NAME lists one tool's charges.
Same as: tessolvane call credit_history.
Free: reading the statement never spends credits.)",
      .examples{
          R"(tessolvane credits days=7                  # the last 7 days)",
          R"(tessolvane credits days=30 limit=5000 --json | jq '.data.entries')",
      },
      .toolArgs = true,
      .run = runCredits,
  };
}

// The order of this list is the order in which callers receive the entries. The credits,
// ai-overview, aeo and link-sources entries are not in it: each has a function of its own.
std::vector<command> shortcutCommands() {
  return {briefEntry(), topicsEntry(), clustersEntry(), indexCheckEntry(), volatilityEntry()};
}

// Only the brand is positional. The search has to be typed as query=, so "ai-overview Acme
// query=crm" becomes target_brand=Acme query=crm, and a second bare word is refused. A missing
// query is not noticed here but left to the call.
command aiOverviewCommand() {
  return command{
      .name = "ai-overview",
      .summary =
          "Check a brand's citations in Google AI Overviews (ai_overview_visibility_tracker)",
      .usage =
          "tessolvane ai-overview \"<brand>\" query=\"<search>\" [competitors=rival] [country=US]",
      .help =
          R"(Audit whether a brand is cited or mentioned in the Google AI Overview for a search, with its
organic position. When the target is a site, pass brand_name=... separately. For a batch,
repeat prompts=...; use repeat_runs=1..5 for samples (repeated Google samples request fresh
pages). A completed live page costs 5 credits.
Other arguments are key=value, as listed by: tessolvane tools ai_overview_visibility_tracker)",
      .flags{inputFlag()},
      .examples{
          R"(tessolvane ai-overview "Acme" query="best crm for startups" competitors=HubSpot country=US)",
      },
      .toolArgs = true,
      .run = shortcut("target_brand", false, "ai_overview_visibility_tracker"),
  };
}

// Names the brand by the same argument as ai-overview but calls a different tool. The engine is an
// ordinary key=value word: the shortcut neither requires it nor fills one in.
command aeoCommand() {
  return command{
      .name = "aeo",
      .summary = "Check a brand in an AI answer engine (ai_answer_visibility_tracker)",
      .usage =
          "tessolvane aeo \"<brand>\" engine=chatgpt_consumer query=\"<prompt>\" "
          "[competitors=rival] "
          "[country=US]",
      .help = R"(Check a brand's mentions and citations in ChatGPT with engine=chatgpt_consumer when
available. When the target is a site, pass brand_name=... separately. Batch with
prompts=... and repeat_runs=1..5. Google AI Overview has its own command.
Other arguments are key=value, as listed by: tessolvane tools ai_answer_visibility_tracker
Completed answers cost 5 credits each; unavailable or challenged answers are free.)",
      .flags{inputFlag()},
      .examples{
          R"(tessolvane aeo "Acme" engine=chatgpt_consumer query="best crm for startups" competitors=HubSpot country=US)",
      },
      .toolArgs = true,
      .run = shortcut("target_brand", false, "ai_answer_visibility_tracker"),
  };
}

// The one positional word is sent as target whether it is a domain or a full URL; telling them
// apart is left to the tool.
command linkSourcesCommand() {
  return command{
      .name = "link-sources",
      .summary = "Which pages your crawls fetched link to a domain or URL (site_link_sources)",
      .usage = "tessolvane link-sources <domain-or-url> [--project-id prj_...] [limit=N]",
      .help =
          R"(Search the pages of your newest crawl of each crawled site (up to 10 sites; crawls are kept
30 days) for links to a domain (and its subdomains) or to one URL, and list the linking pages
with the run each came from. It searches every crawled site, not only the target's;
--project-id limits it to the crawls of one project. It is not an index of the web and not a
backlink count. Free.
Other arguments are key=value, as listed by: tessolvane tools site_link_sources)",
      .flags{inputFlag()},
      .toolArgs = true,
      .run = shortcut("target", false, "site_link_sources"),
  };
}

}  // namespace tessolvane
