// The run functions of `domain` (one domain_overview call) and `gap` (the keyword gap against
// each competitor, or a compare on the user's keywords through the road of `call`).
#include "cmd/tessolvane/research/domain/domain.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/data_requests.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// The example competitor that the gap's texts name.
constexpr std::string_view exampleCompetitor = "competitor.com";

// Trimmed, with every "-" turned into "_" (top-pages is top_pages, pt-BR is pt_BR).
std::string underscored(std::string_view s) {
  // Works on a trimmed copy and leaves letter case alone: " pt-BR " gives "pt_BR" and " gb " gives
  // "gb".
  std::string out(base::trimSpace(s));
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

// The words of `gap`, sorted.
struct gapWords {
  // The first word is the user's own domain and the rest are competitors, in the order typed.
  std::vector<std::string> plain;
  std::vector<std::string> keyValues;  // kept in the order typed
  std::vector<std::string> fromList;   // the pieces of competitor_domains words
  // Set by a keywords= word whatever its value. It decides in runGap which of the two roads is
  // taken.
  bool keywords = false;
  // The last value typed for each. Empty counts as not given.
  std::string country, language;
};

// Sorts in one pass and refuses nothing; unsuitable keys are left for checkKeywordGap. For
// example, me.com competitor_domains=x.com,y.com country=GB gives plain {me.com}, fromList {x.com,
// y.com}, keyValues {country=GB} and country GB.
gapWords sortGapWords(const std::vector<std::string>& words) {
  gapWords g;
  for (const std::string& word : words) {
    // A word that is not key=value is kept whole, so a comma in "a.com,b.com" does not split it.
    if (!keyValueArgument(word)) {
      g.plain.push_back(word);
      continue;
    }
    // The first "=" divides the word, so any later one stays in the value: keywords=a=b has the
    // value a=b. Key and value are views into word, so whatever outlives this step has to be
    // copied.
    const size_t eq = word.find('=');
    const std::string_view key = std::string_view(word).substr(0, eq);
    const std::string_view value = std::string_view(word).substr(eq + 1);
    if (key == "competitor_domains") {
      size_t start = 0;
      // Splits at commas and drops blank pieces: " x.com,, y.com" adds x.com and y.com, and ", ,"
      // adds nothing.
      while (true) {
        const size_t comma = value.find(',', start);
        const std::string_view piece = value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (std::string_view t = base::trimSpace(piece); !t.empty()) g.fromList.emplace_back(t);
        // The test for the end comes after the piece is added; otherwise the last competitor,
        // which has no comma behind it, would be lost.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      // Skips keyValues on purpose. keywordCompare writes the competitors out again itself, so
      // they would be sent twice, and checkKeywordGap would refuse the key.
      continue;
    }
    if (key == "keywords") g.keywords = true;
    // A later word replaces an earlier one: country= followed by country=uk-x ends as uk-x. The
    // word still goes to keyValues below, because the keyword road forwards the words themselves
    // and the gap road checks their keys.
    if (key == "country") g.country = std::string(value);
    if (key == "language") g.language = std::string(value);
    g.keyValues.push_back(word);
  }
  return g;
}

// The JSON document of a gap against several competitors.
base::Error emitGap(const output& out, const std::string& target,
                    const std::vector<std::string>& gathered, bool ok) {
  // Each gathered text goes in raw, as it was printed, so it must be exactly one complete JSON
  // document. With ok false the list holds just what was gathered before the failure.
  json::Value gaps = json::Value::array();
  for (const std::string& doc : gathered) gaps.push(json::Value::raw(doc));
  json::Value doc = json::Value::map();
  doc.set("gaps", std::move(gaps));
  doc.set("ok", ok);
  doc.set("target", target);
  return out.emit(doc);
}

// The keyword road: the words go to the tool competitor_gap_extractor through `call`.
base::Error keywordCompare(const base::Context& ctx, invocation& inv, const gapWords& g,
                           const std::vector<std::string>& competitors) {
  // Rewrites the positional words as named arguments. For me.com rival.com keywords=crm the list
  // becomes target_domain=me.com, competitor_domains=rival.com, keywords=crm.
  std::vector<std::string> words;
  // There may be no positional word when --input is used; then no target_domain is added here.
  if (!g.plain.empty()) words.push_back("target_domain=" + g.plain.front());
  // One word per competitor, since a repeated key builds a list.
  for (const std::string& c : competitors) words.push_back("competitor_domains=" + c);
  words.insert(words.end(), g.keyValues.begin(), g.keyValues.end());
  return callWith(ctx, inv, "competitor_gap_extractor", std::move(words));
}

// Also run by fetchKeywordGap with an invocation it has built, so everything must be read from
// inv. Arguments are checked and built first, then weighed against the credit cap, and only then
// is the server contacted.
base::Error runDomain(const base::Context& ctx, invocation& inv) {
  // Counted before the flags are looked at, so two domains with contradictory flags are told about
  // the domains.
  if (inv.args.size() != 1) {
    return usageError("domain needs exactly one domain; see: tessolvane domain --help").err();
  }
  const bool stored = inv.boolFlag("stored");
  const bool refresh = inv.boolFlag("refresh");
  if (stored && refresh) return usageError("--stored and --refresh cannot be used together").err();

  json::Value args = json::Value::map();
  // Trimmed but not passed through underscored, because a hyphen is a legitimate part of a domain
  // name.
  args.set("target", std::string(base::trimSpace(inv.args[0])));
  // Only flags that were given are sent, which leaves the defaults to the tool.
  for (std::string_view name : {"country", "language", "view"}) {
    if (inv.has(name)) args.set(std::string(name), underscored(inv.flag(name)));
  }

  if (inv.has("compare-to")) {
    // Reads the view back from args, where it is already underscored, so the refusal of top-pages
    // names top_pages. The values overview, gap and keyword_gap are accepted and replaced below.
    if (const json::Value* view = args.get("view"); view != nullptr) {
      // A reference into args, so it has to be used before view is set again.
      const std::string& v = view->text();
      if (v != "keyword_gap" && v != "overview" && v != "gap") {
        return usageError(
                   "--compare-to is the keyword gap view; it cannot be combined with --view {} "
                   "(leave --view out)",
                   v)
            .err();
      }
    }
    args.set("view", "keyword_gap");
    args.set("compare_to", std::string(base::trimSpace(inv.flag("compare-to"))));
  }

  for (std::string_view name : {"limit", "offset"}) {
    if (!inv.has(name)) continue;
    std::optional<int64_t> n = base::parseInt(inv.flag(name));
    // Zero is accepted and a negative number is not. There is no upper bound here: an offset of
    // 5000 is sent as typed.
    if (!n || *n < 0) return usageError("--{} must be a whole number", name).err();
    args.set(std::string(name), static_cast<long long>(*n));
  }

  if (stored) args.set("measure", false);
  if (refresh) args.set("refresh", true);

  // A cap of 0 means none was set. The estimate looks at the finished args, so this must follow
  // every set above: a plain overview is put at 100 credits and fails a cap of 90, while --stored
  // passes a cap of 1. An estimate equal to the cap passes.
  if (const int64_t limit = inv.globals.maxCredits; limit > 0) {
    const creditEstimate worst = estimateCredits("domain_overview", args);
    if (worst.credits > limit) {
      return usageError(
                 "--max-credits {} would be exceeded: this can cost up to {} credits; nothing was "
                 "spent",
                 limit, worst.credits)
          .err();
    }
  }

  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  // Needs the connection, because the answer depends on what the server's tool offers. It comes
  // before the call so that allow_older can still join args, or an error can end the command with
  // no tool call made.
  if (base::Error err = allowOlderIfOffered(ctx, inv, *conn->client, "domain_overview", args)) {
    return err;
  }
  return invokeTool(ctx, inv, *conn->client, "domain_overview", args, renderDomain);
}

// The keyword gap's own checks: a competitor, only market arguments, a key that stays within the
// limit once each competitor's suffix is added, and the credit cap.
base::Error checkKeywordGap(const invocation& inv, const gapWords& g, const std::string& target,
                            const std::vector<std::string>& competitors) {
  // These checks run for the whole gap before the first competitor is fetched. Left to the
  // separate runDomain calls, a refusal could come after earlier competitors had been paid for.
  // The first check that fails is the one reported.
  if (competitors.empty()) {
    return usageError("gap needs a competitor: tessolvane gap {} {} (or competitor_domains={})",
                      target, exampleCompetitor, exampleCompetitor)
        .err();
  }
  // The first unsuitable key in typed order is named: country=GB foo=1 bar=2 reports foo.
  for (const std::string& word : g.keyValues) {
    const std::string_view key = std::string_view(word).substr(0, word.find('='));
    if (key != "country" && key != "language") {
      return usageError(
                 "{} applies to a compare on your keywords (keywords=...); the keyword gap takes "
                 "only country and language",
                 key)
          .err();
    }
  }

  // A single competitor gets the key unchanged, so the length check below does not apply to it.
  const bool several = competitors.size() >= 2;
  // Each competitor's key gets "-N" added; the longest must still be a key the flag allows.
  if (const std::string& key = inv.globals.idempotencyKey; several && !key.empty()) {
    // The dash plus the digits of the highest number, which has the longest suffix: 2 characters
    // for 2 competitors and 3 for 10. With a limit of 256 that leaves 254 and 253 characters for
    // the user's key.
    const size_t suffix = 1 + std::to_string(competitors.size()).size();
    if (key.size() + suffix > kMaxIdempotencyKey) {
      return usageError(
                 "--idempotency-key must be 1-{} characters for a gap against {} competitors: "
                 "each competitor's call adds \"-1\" to \"-{}\" to it, and a key is at most {} "
                 "characters",
                 kMaxIdempotencyKey - suffix, competitors.size(), competitors.size(),
                 kMaxIdempotencyKey)
          .err();
    }
  }

  if (const int64_t limit = inv.globals.maxCredits; limit > 0) {
    // Adds up all competitors, because runDomain compares just its own estimate with the cap. With
    // two competitors at 50 each and a cap of 90, both calls would pass alone, but the sum of 100
    // is refused.
    int64_t sum = 0;
    for (const std::string& competitor : competitors) {
      // The same target, view and compare_to that runDomain will build, with the competitor as
      // target and the user's domain as the one compared to.
      json::Value args = json::Value::map();
      args.set("target", competitor);
      args.set("view", "keyword_gap");
      args.set("compare_to", target);
      sum += estimateCredits("domain_overview", args).credits;
    }
    if (sum > limit) {
      return usageError(
                 "--max-credits {} would be exceeded: the gap against {} competitors can cost up "
                 "to {} credits; nothing was spent",
                 limit, competitors.size(), sum)
          .err();
    }
  }

  // An empty Error means success; callers test it as a condition.
  return {};
}

// The keyword gap: one domain_overview call per competitor through `domain`; with --json and
// several competitors their documents are gathered into one.
base::Error fetchKeywordGap(const base::Context& ctx, invocation& inv, const gapWords& g,
                            const std::string& target,
                            const std::vector<std::string>& competitors) {
  const bool several = competitors.size() >= 2;
  const bool gather = several && inv.out.json;
  // Created just for several competitors in text form, where one sum takes the place of a credits
  // line per call. Declared outside the loop so that it spans all the calls, including when a
  // failure returns early.
  std::optional<runningTotal> total;
  if (several && !inv.out.json) total.emplace(inv.out);

  std::vector<std::string> gathered;
  for (size_t i = 0; i < competitors.size(); ++i) {
    // A fresh copy for each competitor, so its flags, key suffix and output do not carry over to
    // the next. The global options, such as the credit cap, come along with the copy.
    invocation one = inv;
    one.args = {competitors[i]};
    // Replaces the flags as a whole, so runDomain sees nothing but what is put here. Each flag is
    // entered twice, its value in flags and its presence in set, and the two must stay in step.
    one.flags = {{"compare-to", target}};
    one.set = {{"compare-to", true}};
    // Passed on as a flag, so runDomain underscores it like any typed one: uk-x is sent as uk_x.
    if (!g.country.empty()) {
      one.flags["country"] = g.country;
      one.set["country"] = true;
    }
    if (!g.language.empty()) {
      one.flags["language"] = g.language;
      one.set["language"] = true;
    }
    if (several && !inv.globals.idempotencyKey.empty()) {
      // Numbered from 1, so K becomes K-1, K-2 and so on, and each call has a key of its own.
      // checkKeywordGap has made sure of the length; a change to this format must be matched
      // there.
      one.globals.idempotencyKey = fmt::format("{}-{}", inv.globals.idempotencyKey, i + 1);
    }
    std::ostringstream buffer;
    // Catches this competitor's document instead of printing it, since several documents in a row
    // would not be one JSON value.
    if (gather) one.out.out = &buffer;

    base::Error err = runDomain(ctx, one);

    if (gather) {
      // Kept in a named string because doc below is a view into it.
      const std::string printed = buffer.str();
      // A competitor that failed may have printed nothing. An empty text must not be gathered, as
      // it would leave a hole in the array.
      if (std::string_view doc = base::trimSpace(printed); !doc.empty()) {
        gathered.emplace_back(doc);
      }
    }
    if (err) {
      // The competitor's failure is what the command reports, even if the document could not
      // be written.
      if (gather) (void)emitGap(inv.out, target, gathered, false);
      return err;
    }
  }
  // Reached when no competitor failed, which is why ok is true here.
  if (gather) return emitGap(inv.out, target, gathered, true);
  return {};
}

base::Error runGap(const base::Context& ctx, invocation& inv) {
  const gapWords g = sortGapWords(inv.args);
  const bool input = inv.has("input");
  // Keywords alone are not enough: gap keywords=crm is refused, whereas --input may supply the
  // domain itself.
  if (g.plain.empty() && !input) {
    return usageError("gap needs your domain; see: tessolvane gap --help").err();
  }
  std::vector<std::string> competitors;
  // The first plain word is the target, so copying starts at the second. The test for empty keeps
  // begin() + 1 within the vector.
  if (!g.plain.empty()) competitors.assign(g.plain.begin() + 1, g.plain.end());
  // Positional competitors stay ahead of listed ones whatever the typing order: me.com
  // competitor_domains=x.com z.com asks for z.com, then x.com.
  competitors.insert(competitors.end(), g.fromList.begin(), g.fromList.end());

  // The keyword road leaves before checkKeywordGap, so it accepts other keys. Past this line there
  // is no --input, so the check above guarantees that plain has a first word.
  if (g.keywords || input) return keywordCompare(ctx, inv, g, competitors);

  const std::string target = g.plain.front();
  if (base::Error err = checkKeywordGap(inv, g, target, competitors)) return err;
  return fetchKeywordGap(ctx, inv, g, target, competitors);
}

}  // namespace

// The defaults named in the flags, such as US and 100, tell the user what applies. They are not
// sent, because runDomain adds just the flags that were given.
command domainCommand() {
  return command{
      .name = "domain",
      .summary =
          "What a domain ranks for in Google: traffic, keywords, top pages (domain_overview)",
      .usage =
          "tessolvane domain <domain> [--country US] [--language en] "
          "[--view "
          "overview|keywords|top_pages|lost_keywords|competitors|countries|ads|paid_keywords|"
          "paid_competitors|google_checks | --compare-to example.com] [--stored]",
      .help =
          R"(What a domain ranks for in Google, from DataForSEO Labs, for one market and with no keywords
to type: estimated monthly organic traffic, the number of keywords in the top 100, its
keywords by traffic with position, search volume, CPC, difficulty and intent, and its top
pages.
Each keyword shows its move since Labs' previous check of that Google page (+2 up, -2 down,
new or same; places on the whole results page, answer boxes counted), with the totals new,
up and down.
--view lost_keywords: the keywords it no longer ranks for, with the place each last held,
biggest searches first (one request, 50 credits).
--view competitors: its organic competitors, with the keywords they share, their average
position on them and their visits; giant sites that rank for everything are left out.
--view countries: keywords and visits in every market Labs covers (one request of 100
credits, whatever --country says).
Branded keywords are marked.
Paid search: --view ads lists the domain's newest Google search ads from Google's Ads
Transparency Center, with Google's count of all of them (15 credits); --view paid_keywords
the keywords Labs saw its ads on, with each ad's text (a sample, 50 credits); --view
paid_competitors the other advertisers on them (50 credits).
--view google_checks (free): the searches Tessolvane's own Google checks saw the domain on in
this market: your organization's searches and rank checks on desktop, mobile and city, and
searches at least 5 organizations made. For each: its place on the search's latest check,
when it was last seen, its move since the check before, a day-by-day count, the sites most
often beside it, and Search Console clicks and positions when the site is one of your
projects with Search Console connected. It covers small sites Labs has no data on; it is a
sample, not every keyword.
--compare-to YOUR-DOMAIN is the keyword gap (one request, 50 credits).
"Not enough data" means Labs has not seen the domain rank in that market. Traffic is a model
estimate, and a value Labs does not hold prints as a dash.
Cost: 50 credits per data request (the overview is two, so 100; countries is one request of
100, as it reads up to 250 markets). An answer any account bought in the last 7 days is free,
and so is an answer with no data. --stored reads only what is stored and never charges;
--refresh buys a new answer. Every answer bought is kept, dated, for 400 days: --stored also
shows an older kept answer when none from the last 7 days is stored (free, marked with its
date and age), and --allow-older shows it in place of a purchase that is refused or fails.)",
      .flags{
          valueFlag("country", "CC", "two-letter market code", "US"),
          valueFlag("language", "LANG", "two-letter language code", "en"),
          valueFlag("view", "VIEW",
                    "overview (keywords and top pages), keywords, top_pages, lost_keywords, "
                    "competitors, countries, ads, paid_keywords, paid_competitors or google_checks "
                    "(free)",
                    "overview"),
          valueFlag("compare-to", "DOMAIN",
                    "your domain: list the keywords <domain> ranks for and it does not (keyword "
                    "gap)"),
          valueFlag("limit", "N", "rows per view (1-100)", "100"),
          valueFlag("offset", "N", "rows to skip (0-1000)", "0"),
          boolFlag("stored", "read only stored answers; never charges"),
          boolFlag("refresh", "buy a new answer even when one is stored"),
          boolFlag("allow-older",
                   "if the purchase is refused or fails, show an older kept answer (dated)"),
      },
      .run = runDomain,
  };
}

// Country, language and keywords are not declared as flags here; runGap finds them among its
// arguments as key=value words.
command gapCommand() {
  return command{
      .name = "gap",
      .summary =
          "Keyword gap: what competitors rank for and you do not, or a compare on your keywords",
      .usage =
          "tessolvane gap <your-domain> competitor.com [rival.com ...] [country=US] | tessolvane "
          "gap "
          "<your-domain> competitor_domains=competitor.com keywords=\"kw one\" keywords=\"kw two\"",
      .help =
          R"(Without keywords: the keywords each competitor ranks for in Google's top 100 that your
domain does not, most visited first, from DataForSEO Labs; the same as tessolvane domain
<competitor> --compare-to <your-domain>. 50 credits per competitor, free when any account
bought it in the last 7 days.
With keywords=...: compare your places and the competitors' on Google's live results for
the given keywords (competitor_gap_extractor; 5 credits per Google page fetched live).
Competitors are the words after your domain, or competitor_domains=... Other arguments are
key=value, repeated for lists, as for: tessolvane tools competitor_gap_extractor)",
      .flags{inputFlag()},
      .examples{
          R"(tessolvane gap example.com rival.example --country GB)",
          R"(tessolvane gap example.com competitor_domains=rival.example keywords="running shoes" keywords="trail shoes" country=US)",
      },
      .toolArgs = true,
      .run = runGap,
  };
}

}  // namespace tessolvane
