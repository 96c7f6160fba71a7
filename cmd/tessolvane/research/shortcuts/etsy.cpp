// The etsy group: one subcommand per Etsy tool, each a shortcut to `call`.
#include "cmd/tessolvane/research/shortcuts/etsy.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"

namespace tessolvane {

namespace {

// The service's two paid Etsy plans that a workspace needs for these commands.
constexpr std::string_view etsyPlanA = "Etsy Pro";
// Used with etsyPlanA in both the plan paragraph and the group's summary, so a renamed plan is
// changed in one place.
constexpr std::string_view etsyPlanB = "Etsy Business";

// Builds the closing paragraph shared by the group's help and the help of each subcommand. It has
// no newline at either end, so callers add the blank line before it.
std::string etsyPlanParagraph() {
  return fmt::format(
      R"(Needs a workspace on the {} or {} plan ({}/etsy/pricing).
Counts against the Etsy plan only when an answer is delivered; repeats within 24 hours
are free. Values the plan does not include are left out and named in locked.)",
      etsyPlanA, etsyPlanB, publicOrigin);
}

// One subcommand as data. The views point at string literals, which live as long as the program,
// so rows can be copied or pointed to freely. A new row also needs its name in etsyHelpOrder, the
// sizes of both arrays raised, and the name added to the group's usage line.
struct etsyRow {
  std::string_view name;
  // Besides naming the tool to call, this is what etsyRun compares to pick out the market command.
  std::string_view tool;
  std::string_view arg;  // empty: the subcommand takes no positional word
  std::string_view summary;
  std::string_view usage;
  std::string_view help;
  std::string_view groupLine;  // its line in the group's help, without the tool
};

// In table order.
constexpr std::array<etsyRow, 12> etsyRows{{
    {"keyword", "etsy_keyword", "keyword",
     "Etsy keyword research: searches, competition, trends, top listings",
     "tessolvane etsy keyword \"<keyword>\" [related=true] [language=en]",
     R"(Etsy and Google searches a month, competition, competing listings, trends, average price and
estimated sales for one search term, and the top listings Tessolvane read for it on Etsy.
related=true adds related keywords.)",
     "keyword research for one search term"},
    {"listing", "etsy_listing", "listing_id",
     "One Etsy listing: price, reviews, favourites, history, estimates",
     "tessolvane etsy listing <listing number> [history_only=true]",
     R"(One Etsy listing with dated figures and Tessolvane's history. Readings older than 14 days
carry a warning. Use history_only=true for the last collected reading and history.)",
     "one listing"},
    {"shop", "etsy_shop", "shop", "One Etsy shop: sales, history, recent reviews, listings",
     "tessolvane etsy shop <shop name or id> [history_only=true]",
     R"(One exact Etsy shop with dated figures and Tessolvane's history. Readings older than 14 days
carry a warning. Use history_only=true for the last collected reading and history.)",
     "one shop"},
    {"products", "etsy_keyword_products", "keyword",
     "The products Tessolvane saw on Etsy for a search", "tessolvane etsy products \"<keyword>\"",
     R"(The products Tessolvane saw on Etsy for a search, in rank order, with their collected
figures. Not counted.)",
     "the products seen for a search"},
    {"browse", "etsy_browse", "kind",
     "Browse the collected Etsy database (products, shops or keywords)",
     "tessolvane etsy browse products|shops|keywords [search=TEXT] [offset=N]",
     R"(Browse Tessolvane's collected Etsy database: products, shops or keywords. 50 rows a page
(follow next_offset). Not counted.)",
     "the collected database"},
    {"market", "etsy_market_search", "query",
     "Browse Etsy market products, shops or trending keywords",
     "tessolvane etsy market [\"<query>\"] "
     "kind=products|shops|keywords|shop_products|shop_product_estimates [cursor=NEXT]",
     R"(A live Etsy market page. Omit the query to browse products or shops; trending keywords need
no query (tessolvane etsy market kind=keywords). For one shop's products or their sales
estimates, pass the shop id with kind=shop_products. Keep the same query when following a
cursor. One market search of the plan's allowance.)",
     "a live market page"},
    {"saved", "etsy_saved", "", "The workspace's saved Etsy listings and keywords",
     "tessolvane etsy saved", R"(The workspace's saved Etsy listings and keywords. Not counted.)",
     "the saved list"},
    {"usage", "etsy_usage", "", "The workspace's Etsy plan and what is left this period",
     "tessolvane etsy usage",
     R"(The workspace's Etsy plan: its allowances, what is used and what remains this period, and
when it resets. Not counted.)",
     "the plan and what is left"},
    {"track", "etsy_track", "keyword", "Track an Etsy keyword for daily rank tracking",
     "tessolvane etsy track \"<keyword>\" [label=\"what it is for\"]",
     R"(Track a search term for daily rank tracking, within the plan's limit: it is read on Etsy
every day. Not counted.)",
     "track a keyword for daily rank tracking"},
    {"untrack", "etsy_untrack", "keyword", "Stop tracking an Etsy keyword",
     "tessolvane etsy untrack \"<keyword>\"",
     R"(Stop tracking a search term. Its recorded history is kept while others track it.)",
     "stop tracking a keyword"},
    {"tracked", "etsy_tracking", "",
     "The keywords the workspace tracks, with their newest search read", "tessolvane etsy tracked",
     R"(The keywords the workspace tracks, each with its newest search read. For positions, use
tessolvane etsy ranks. Not counted.)",
     "the tracked keywords and their newest search reads"},
    {"ranks", "etsy_ranks", "", "Rank history for a shop or listing across tracked keywords",
     "tessolvane etsy ranks shop=<name or id> | tessolvane etsy ranks listing=<number> [days=N]",
     R"(Rank history for one shop (the best position any of its listings held) or one listing
across the workspace's tracked keywords: newest best position, best ever, change since the
previous reading and the daily points. Not counted.)",
     "a shop or listing positions across them"},
}};

// The order of the subcommand lines in the group's help.
constexpr std::array<std::string_view, 12> etsyHelpOrder{"keyword", "listing", "shop",  "products",
                                                         "browse",  "market",  "saved", "track",
                                                         "untrack", "tracked", "ranks", "usage"};

// Looks a row up by its exact name and returns a pointer into the constant table, or null when no
// row matches.
const etsyRow* findEtsyRow(std::string_view name) {
  for (const etsyRow& row : etsyRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Chooses how a subcommand turns its words into tool arguments. There are three ways: an optional
// query for the market tool, one required word when the row names an argument, and the words as
// given when it names none.
runFunc etsyRun(std::string tool, std::string argName) {
  if (tool == "etsy_market_search") {
    // The query is optional: with only key=value words the market is browsed without one.
    runFunc withQuery = shortcut("query", false, tool);
    // withQuery was built from a copy of tool, so the original can still be moved into this
    // closure for the branch that bypasses it.
    return [tool = std::move(tool), withQuery = std::move(withQuery)](const base::Context& ctx,
                                                                      invocation& inv) {
      // An empty list also counts as all key=value words, so a bare "etsy market" goes straight to
      // the tool. So does "etsy market kind=keywords", which the shortcut would refuse for want of
      // a query.
      if (allKeyValues(inv.args)) return callWith(ctx, inv, tool, inv.args);
      // At least one positional word is present here. "etsy market mugs kind=shops" becomes
      // query=mugs kind=shops, while two positional words are refused.
      return withQuery(ctx, inv);
    };
  }
  // The false allows one positional word only, so a search term with spaces has to be quoted.
  if (!argName.empty()) return shortcut(std::move(argName), false, std::move(tool));
  // For rows without an argument, such as ranks, where the user names shop= or listing= directly.
  return passThrough(std::move(tool));
}

// Builds the entry for the bare word etsy. It is marked as a group and has no run function: its
// work is to describe the subcommands.
command etsyGroupEntry() {
  std::string help = R"(Etsy research commands.

Subcommands:
)";
  // Follows the help order, not the table order: usage comes last here but eighth in the table.
  for (std::string_view name : etsyHelpOrder) {
    // The result is used without a null check, so each name in etsyHelpOrder must match a row
    // exactly.
    const etsyRow* row = findEtsyRow(name);
    // Names are padded to ten columns. The longest, products, has eight letters, so at least two
    // spaces precede the description; a name of ten letters or more would run into it.
    help += fmt::format(R"(  {:<10}{} ({})
)",
                        row->name, row->groupLine, row->tool);
  }
  // The last row already ended its line, so this newline leaves an empty line before the plan
  // paragraph.
  help += R"(
)";
  help += etsyPlanParagraph();
  return command{
      .name = "etsy",
      .summary = fmt::format("Etsy research: keywords, listings, shops, the market ({} and {})",
                             etsyPlanA, etsyPlanB),
      .usage =
          "tessolvane etsy "
          "keyword|listing|shop|products|browse|market|saved|track|untrack|tracked|ranks|usage ...",
      .help = std::move(help),
      .group = true,
  };
}

// Turns a row into a command whose name holds both words, such as "etsy shop". The views are
// copied into strings because the command owns its texts.
command etsySubcommand(const etsyRow& row) {
  // Designated initialisers must keep the order in which command declares its members, so a new
  // field cannot be slotted in anywhere.
  return command{
      .name = fmt::format("etsy {}", row.name),
      .summary = fmt::format("{} ({})", row.summary, row.tool),
      .usage = std::string(row.usage),
      .help = fmt::format("{}\n\n{}", row.help, etsyPlanParagraph()),
      .toolArgs = true,
      .run = etsyRun(std::string(row.tool), std::string(row.arg)),
  };
}

}  // namespace

// Gives the group entry followed by one entry for each row, thirteen in all with the present
// table.
std::vector<command> etsyCommands() {
  std::vector<command> out;
  out.reserve(etsyRows.size() + 1);
  out.push_back(etsyGroupEntry());
  for (const etsyRow& row : etsyRows) out.push_back(etsySubcommand(row));
  return out;
}

}  // namespace tessolvane
