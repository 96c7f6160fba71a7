// The run function of `backlinks`: every check locally, then one backlinks call per view, with a
// summed credit line when there are several in text mode.
#include "cmd/tessolvane/research/backlinks/backlinks.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/data_requests.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/backlinks.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// A view as typed with every "-" turned into "_" (not trimmed, not lowered).
std::string viewName(std::string_view typed) {
  // Works on a copy because the typed view is read-only. "referring-domains" comes out as
  // "referring_domains", while "Audit" stays "Audit" and so does not match the audit comparison
  // further on.
  std::string v(typed);
  for (char& c : v) {
    if (c == '-') c = '_';
  }
  return v;
}

}  // namespace

// Decides by exclusion: a name it does not know counts as a list, so a mistyped view still carries
// the list options to the server. "audit" and "link_gap" count as lists too, which is how --offset
// reaches the audit and show_link_farms reaches the gap.
bool backlinksListView(std::string_view view) {
  return view != "overview" && view != "summary" && view != "history";
}

namespace {

// What one backlinks invocation asks for: the arguments every view shares, those of the lists
// and the views, in the order they are fetched.
struct backlinksRequest {
  // Both maps start empty and gain a member when a flag was given, so a flag left out is absent
  // from the call instead of being sent with a default.
  json::Value shared = json::Value::map();
  json::Value listOptions = json::Value::map();
  std::vector<std::string> views;
  // Repeats what shared holds as measure=false, so that the budget check can build its estimates
  // without reading shared.
  bool stored = false;
  bool disavow = false;
};

// The flags and the target as a request; every refusal here comes before anything is sent.
base::Result<backlinksRequest> backlinksRequestFrom(invocation& inv) {
  // A blank word is no target: refused like a missing one, before anything is sent.
  if (inv.args.size() != 1 || base::trimSpace(inv.args[0]).empty()) {
    return usageError("backlinks needs exactly one domain or URL; see: tessolvane backlinks --help")
        .err();
  }
  backlinksRequest req;
  // Kept in the request for the budget check and in a local for the two uses below.
  const bool stored = req.stored = inv.boolFlag("stored");
  if (stored && inv.boolFlag("refresh")) {
    return usageError("--stored and --refresh cannot be used together").err();
  }

  json::Value& shared = req.shared;
  // Sent trimmed: " a.com " goes out as "a.com".
  shared.set("target", std::string(base::trimSpace(inv.args[0])));
  if (stored) shared.set("measure", false);
  if (inv.boolFlag("refresh")) shared.set("refresh", true);

  // The flag declares a default of "true", so has() is what tells a typed value from an untouched
  // one. Untouched, no subdomains argument is sent.
  if (inv.has("subdomains")) {
    // The spelling is left to parseBool: "F" and "1" are taken, "no" is refused.
    std::optional<bool> sub = base::parseBool(inv.flag("subdomains"));
    if (!sub) return usageError("--subdomains must be true or false").err();
    shared.set("subdomains", *sub);
  }

  json::Value& listOptions = req.listOptions;
  // The order goes on exactly as typed, blanks included, and is not compared with the orders the
  // chosen view knows.
  if (inv.has("sort")) listOptions.set("sort", inv.flag("sort"));
  if (inv.boolFlag("one-per-domain")) listOptions.set("one_per_domain", true);
  if (inv.boolFlag("dofollow")) listOptions.set("dofollow_only", true);

  // Pairs each flag with its argument name, since the two can differ: --max-spam is sent as
  // max_spam_score.
  struct numberFlag {
    std::string_view flag;
    std::string_view arg;
  };
  for (const numberFlag& f : {numberFlag{"max-spam", "max_spam_score"},
                              numberFlag{"limit", "limit"}, numberFlag{"offset", "offset"}}) {
    // The declared defaults, 100 for limit and 0 for offset, are display text here; a flag that
    // was not typed is skipped and adds no argument.
    if (!inv.has(f.flag)) continue;
    // "-1", " 50" and "1e2" are refused. There is no upper bound at this point, so --limit 500 is
    // sent as 500.
    std::optional<int64_t> n = base::parseInt(inv.flag(f.flag));
    if (!n || *n < 0) return usageError("--{} must be a whole number", f.flag).err();
    listOptions.set(std::string(f.arg), static_cast<long long>(*n));
  }

  const bool viewGiven = inv.has("view");
  const std::string view = viewGiven ? viewName(inv.flag("view")) : std::string();
  // An exact match after the dash replacement. "Audit" therefore skips the audit's flag checks
  // below and is sent as an ordinary view name.
  const bool audit = viewGiven && view == "audit";
  const bool disavow = req.disavow = inv.boolFlag("disavow");
  const bool gapWith = inv.has("gap-with");

  // Comes before the audit block so that --disavow without a view, or with "--view Audit", gets
  // the hint to add the audit.
  if (disavow && !audit) {
    return usageError("--disavow prints the backlink audit's disavow file; add --view audit").err();
  }
  if (audit) {
    // --offset and --subdomains are missing from this condition because the audit accepts them.
    // This block also runs before the gap checks, so --view audit with --gap-with gets the audit
    // message.
    if (gapWith || inv.boolFlag("show-link-farms") || inv.has("sort") ||
        inv.boolFlag("one-per-domain") || inv.boolFlag("dofollow") || inv.has("max-spam") ||
        inv.has("limit")) {
      return usageError(
                 "the audit always checks one link per linking site, riskiest first, 100 a page: "
                 "leave out --gap-with, --sort, --one-per-domain, --dofollow, --max-spam and "
                 "--limit (--offset 100, 200 \u2026 pages)")
          .err();
    }
    if (disavow) {
      // Both fields are needed: jsonSet says the flag was typed, json holds its value. A JSON
      // setting from the environment, or a typed --json=false, passes here and is handled by the
      // line after the refusal.
      if (inv.globals.jsonSet && inv.globals.json) {
        return usageError(
                   "--disavow prints the file as text; leave out --json (the JSON answer holds it "
                   "as audit.disavow_file)")
            .err();
      }
      // Forces text even when JSON was chosen through the environment, because a disavow file is
      // plain text. It has to happen before fetching, where the output mode is read again.
      inv.out.json = false;
    }
  }

  std::vector<std::string>& views = req.views;
  if (gapWith) {
    // "--view link-gap" is tolerated beside --gap-with, because viewName has already made it
    // "link_gap" and both ask for the same thing.
    if (viewGiven && view != "link_gap") {
      return usageError("--gap-with is its own view; leave out --view").err();
    }
    // --max-spam, --limit and --offset are not refused here; they stay in the list options and go
    // out with the gap call.
    if (inv.boolFlag("one-per-domain") || inv.boolFlag("dofollow") || inv.has("sort")) {
      return usageError(
                 "--one-per-domain, --dofollow and --sort apply to the backlinks list, not to "
                 "--gap-with")
          .err();
    }
    if (inv.boolFlag("show-link-farms")) listOptions.set("show_link_farms", true);
    // Goes into the shared arguments, which are copied into the call whatever the view is.
    shared.set("compare_to", std::string(base::trimSpace(inv.flag("gap-with"))));
    views = {"link_gap"};
  } else {
    // Without --gap-with there is no domain to compare to, so naming the gap view alone is
    // refused.
    if (viewGiven && view == "link_gap") {
      return usageError("the link gap needs --gap-with YOUR-DOMAIN").err();
    }
    if (inv.boolFlag("show-link-farms")) {
      return usageError("--show-link-farms applies to the backlink gap; add --gap-with YOUR-DOMAIN")
          .err();
    }
    if (viewGiven) {
      // The name is not compared with a list of known views; an unknown one is passed on as it
      // stands.
      views = {view};
    } else if (inv.out.json) {
      // JSON mode makes a single call by default. The overview can cost 120 credits, against 180
      // for the two text views.
      views = {"overview"};
    } else {
      // The order matters: views are fetched and printed in sequence, so the overview comes out
      // above the list.
      views = {"overview", "backlinks"};
    }
  }

  return req;
}

// Refuses a request that could cost more than --max-credits.
base::Error checkBacklinksBudget(const invocation& inv, const backlinksRequest& req) {
  const int64_t limit = inv.globals.maxCredits;
  // Zero or less means no cap is in force.
  if (limit <= 0) return {};
  int64_t sum = 0;
  for (const std::string& v : req.views) {
    json::Value probe = json::Value::map();
    probe.set("view", v);
    if (req.stored) probe.set("measure", false);
    sum += estimateCredits("backlinks", probe).credits;
  }
  // Reaching the cap exactly is allowed. The default text views add up to 120 + 60 = 180, so a cap
  // of 180 passes and one of 150 is refused.
  if (sum > limit) {
    return usageError(
               "--max-credits {} would be exceeded: this can cost up to {} credits; nothing was "
               "spent",
               limit, sum)
        .err();
  }
  return {};
}

// Fetches each view and prints it as it comes.
base::Error fetchBacklinks(const base::Context& ctx, invocation& inv, backlinksRequest& req) {
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // Has to run before the loop, since it can add allow_older to the shared arguments that each
  // call copies. With --stored the argument is added when the tool's schema offers it; an explicit
  // --allow-older is refused when it does not.
  if (base::Error err = allowOlderIfOffered(ctx, inv, *conn->client, "backlinks", req.shared)) {
    return err;
  }

  // Declared outside the loop so that one total spans the calls. It ends when the function
  // returns, also through the early return on a failed view, so credits already spent are still
  // reported.
  std::optional<runningTotal> total;
  if (req.views.size() > 1 && !inv.out.json) total.emplace(inv.out);

  // The disavow file is the command's whole output: when none can be made the command fails,
  // so a redirect never leaves an empty file behind a success.
  std::string noDisavowFile;
  // The disavow renderer leaves its reason in noDisavowFile, captured by reference. That string is
  // declared first and so outlives the renderer.
  const renderer render =
      req.disavow ? renderer([&noDisavowFile](const output& out, std::string_view data) {
        return renderDisavowFile(out, data, noDisavowFile);
      })
                  : renderer(renderBacklinks);
  for (const std::string& v : req.views) {
    // A new map for each view keeps the list options of one call out of the next.
    json::Value args = json::Value::map();
    args.set("view", v);
    for (const json::Member& m : req.shared.members()) args.set(m.first, m.second);
    // With --limit 10 in the default text mode, the overview is sent without a limit and the
    // backlinks list with limit 10.
    if (backlinksListView(v)) {
      for (const json::Member& m : req.listOptions.members()) args.set(m.first, m.second);
    }
    // Each answer is rendered inside this call, so when a later view fails, what the earlier ones
    // printed stays.
    if (base::Error err = invokeTool(ctx, inv, *conn->client, "backlinks", args, render)) {
      return err;
    }
  }
  // A reason left by the renderer becomes the command's error once the call itself has succeeded.
  // An empty but valid disavow file leaves the string empty and counts as success.
  if (!noDisavowFile.empty()) return base::newError(noDisavowFile);
  return {};
}

// The order keeps refusals free: flags are checked first, then the budget, and the connection is
// opened last. The request is not const because fetching may add to its shared arguments.
base::Error runBacklinks(const base::Context& ctx, invocation& inv) {
  auto req = backlinksRequestFrom(inv);
  if (!req.ok()) return req.error();
  if (base::Error err = checkBacklinksBudget(inv, *req)) return err;
  return fetchBacklinks(ctx, inv, *req);
}

}  // namespace

command backlinksCommand() {
  // The designated initialisers have to keep the order in which command declares its members. A
  // flag declared below still needs a line in backlinksRequestFrom or another reader before it has
  // an effect.
  return command{
      .name = "backlinks",
      .summary = "Backlinks, referring domains and spam score of a domain or page (backlinks)",
      .usage =
          "tessolvane backlinks <domain-or-url> [--view "
          "overview|backlinks|referring_domains|anchors|pages|audit [--disavow]] [--gap-with "
          "YOUR-DOMAIN [--show-link-farms]] [--sort best|newest|backlinks|domains] "
          "[--one-per-domain] "
          "[--dofollow] [--max-spam N] [--stored]",
      .help =
          R"(Who links to a domain or page, from DataForSEO's backlinks index: a large sample of the
web's links that the provider keeps refreshing.
Without --view: the summary (backlinks, referring domains and pages, site strength 0-100,
spam scores, broken links), the monthly history since January 2019 with new and lost links,
the profile (followed or nofollow, link types, address endings and countries as shares,
referring IPs) and the best backlinks.
Lists hold 100 rows a request; --offset 100, 200 and so on (up to 1000) gets the next ones.
Three different 0-100 scores, each under its own name: Site strength (a website overall),
Link value (a linking website's links, or the links with one anchor, to the target; not that
website's own site strength) and Page strength (one of the target's pages).
Views:
  backlinks          the links to the target: best (the links worth the most to it) or
                     newest (most recently found first)
  referring_domains  the linking websites: best (most link value), backlinks or newest
  anchors            the link texts: best (most backlinks), domains or newest
  pages              the target's pages that have links, strongest first
  audit              the backlink audit, riskiest linking site first
The audit gives each linking site a toxic score (0-100, higher is worse) with its reasons in
plain words: toxic (60 and above), review (30-59) or fine; 100 sites a request, the riskiest
first. Disavow and Keep choices saved in the web workspace apply too. --disavow prints only
the disavow file, in Google's format; save it by redirecting standard output.
Spam score (0-100) is how likely a linking website is spam; first seen is the date the index
first found a link.
Backlink gap: run it on a competitor with --gap-with YOUR-DOMAIN (one data request, 60
credits). It leaves out link farms (websites that started linking to the competitor in the
last 6 months from 500 or more of their pages) and websites with a spam score above 30, and
says so; --show-link-farms keeps the farms and --max-spam 100 keeps every spam score.
A value the index does not hold prints as a dash, never 0.
Cost: 60 credits per data request, the overview counting as two (so the default costs 180).
An answer any account bought in the last 7 days is free, and so is an answer with no data.
--stored reads only what is stored and never charges; --refresh buys a new answer. Every
bought answer is kept, dated, for 400 days: --stored also shows an older kept answer when
none from the last 7 days is stored (free, marked with its date and age), and --allow-older
shows it in place of a purchase that is refused or fails.
  tessolvane backlinks example.com --view audit --disavow > disavow.txt
  tessolvane backlinks competitor.com --gap-with example.com)",
      .flags{
          valueFlag("view", "VIEW",
                    "overview, backlinks, referring_domains, anchors, pages or audit (default: "
                    "overview and backlinks)"),
          boolFlag("disavow",
                   "--view audit: print only the disavow file (toxic sites not marked Keep, plus "
                   "those marked Disavow)"),
          valueFlag("gap-with", "DOMAIN",
                    "backlink gap: run on a competitor; lists the websites linking to it but not "
                    "to DOMAIN (your own)"),
          boolFlag("show-link-farms",
                   "--gap-with: keep the link farms (websites that started linking in the last 6 "
                   "months from 500+ of their pages), left out by default"),
          valueFlag("sort", "ORDER",
                    "backlinks: best (the links worth the most to the target; not sorted by domain "
                    "rank) or newest (most recently found first); referring_domains: best (most "
                    "link value), backlinks or newest; anchors: best (most backlinks), domains or "
                    "newest",
                    "best"),
          boolFlag("one-per-domain", "backlinks: at most one link per referring domain"),
          boolFlag("dofollow", "backlinks: only links search engines follow (no nofollow)"),
          valueFlag("max-spam", "N",
                    "leave out links and domains with a spam score (0-100, how likely spam) above "
                    "N"),
          valueFlag("limit", "N", "rows of a list (1-100)", "100"),
          valueFlag("offset", "N", "rows of a list to skip (0-1000)", "0"),
          valueFlag("subdomains", "BOOL", "for a domain, include its subdomains (true or false)",
                    "true"),
          boolFlag("stored", "read only stored answers; never charges"),
          boolFlag("refresh", "buy a new answer even when one is stored"),
          boolFlag("allow-older",
                   "if the purchase is refused or fails, show an older kept answer (dated)"),
      },
      .run = runBacklinks,
  };
}

}  // namespace tessolvane
