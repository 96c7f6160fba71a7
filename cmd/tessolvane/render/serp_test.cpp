/*
 * Checks the exact text that the renderers and their helpers print, down to blanks and line
 * breaks, and the results and messages of the locale flag check. Most tests walk a table of inputs
 * with the wanted text beside each. The renderer tests pass raw JSON to a function with an output
 * made by Streams, then read standard output and standard error separately. Fresh streams for each
 * answer keep one case's text out of the next.
 */
#include "cmd/tessolvane/render/serp.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/testing/streams.hpp"

namespace tessolvane {
namespace {

using testing::Streams;

// The unit may be several bytes long, so n counts code points when s holds a single one.
std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The width counts code points, dots included: 101 letters at width 100 become 97 letters and
// three dots. The two-byte and four-byte rows would end in broken UTF-8 if the cut counted bytes.
TEST(Truncate, CollapsesWhiteSpaceAndCutsAtCodePoints) {
  // Exactly 100 letters stay whole, so cutting starts one past the width. Five four-byte
  // characters at width 4 leave room for one before the dots, and width 3 leaves room for none. A
  // tab followed by a no-break space collapses to one blank.
  struct Case {
    std::string in;
    size_t width;
    std::string want;
  } cases[] = {
      {"short", 100, "short"},
      {"  two\n lines\t\u00a0here  ", 100, "two lines here"},
      {repeat("a", 100), 100, repeat("a", 100)},
      {repeat("a", 101), 100, repeat("a", 97) + "..."},
      {repeat("\u00e9", 150), 100, repeat("\u00e9", 97) + "..."},
      {repeat("\xf0\x9f\x8f\x83", 5), 4, "\xf0\x9f\x8f\x83..."},
      {"abcd", 3, "..."},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, c.width), c.want) << c.in;
}

TEST(CacheNote, FreshAndCachedCopies) {
  // A positive age replaces the time in the note. It is split into hours, minutes and seconds:
  // 7261 is 2 * 3600 + 1 * 60 + 1, so 2h1m1s. Leading zero units are dropped but later ones stay,
  // and a full day remains 24h0m0s because hours are the largest unit.
  struct Case {
    std::string at;
    int64_t age;
    std::string want;
  } cases[] = {
      {"", 0, ""},
      {"", -3, ""},
      {"2026-01-02T10:00:00Z", 0, " (collected 2026-01-02T10:00:00Z)"},
      {"2026-01-02T10:00:00Z", 45, " (cached, collected 45s ago)"},
      {"", 1, " (cached, collected 1s ago)"},
      {"", 60, " (cached, collected 1m0s ago)"},
      {"", 90, " (cached, collected 1m30s ago)"},
      {"", 3600, " (cached, collected 1h0m0s ago)"},
      {"", 7261, " (cached, collected 2h1m1s ago)"},
      {"", 86400, " (cached, collected 24h0m0s ago)"},
  };
  for (const auto& c : cases) EXPECT_EQ(cacheNote(c.at, c.age), c.want) << c.at << " " << c.age;
}

TEST(SerpSummary, CitedDomainsAndLine) {
  EXPECT_TRUE(aiCitedDomains(std::nullopt).empty());
  // The present flag stays false, yet the domains are still collected; ignoring them without an
  // overview is left to serpSummaryLine.
  AIOverview ov;
  // Trimming comes before the comparison, so " a.com " and the later "a.com" count as one and the
  // two blank entries vanish: six inputs leave three domains.
  for (const char* d : {" a.com ", "b.com", "", "a.com", "  ", "c.com"})
    ov.citations.push_back({d});
  EXPECT_EQ(aiCitedDomains(ov), (std::vector<std::string>{"a.com", "b.com", "c.com"}));

  // Two more than the line names: six are listed and the rest become "+2 more". The row with
  // exactly six shows that nothing is added at the limit.
  const std::vector<std::string> eight = {"a", "b", "c", "d", "e", "f", "g", "h"};
  struct Case {
    bool ai;
    std::vector<std::string> cited;
    bool snippet, local, panel;
    std::string want;
  } cases[] = {
      {false, {}, false, false, false, ""},
      {false, {"a.com"}, false, false, false, ""},  // citations without an overview are ignored
      {true, {}, false, false, false, "On the page: an AI Overview."},
      {true, {"a.com"}, false, false, false, "On the page: an AI Overview citing 1 site (a.com)."},
      {true,
       {"a", "b", "c", "d", "e", "f"},
       false,
       false,
       false,
       "On the page: an AI Overview citing 6 sites (a, b, c, d, e, f)."},
      {true, eight, true, true, true,
       "On the page: an AI Overview citing 8 sites (a, b, c, d, e, f, +2 more); a featured "
       "snippet; a local pack (map results); a knowledge panel."},
      {false, {}, true, false, true, "On the page: a featured snippet; a knowledge panel."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serpSummaryLine(c.ai, c.cited, c.snippet, c.local, c.panel), c.want) << c.want;
  }
}

TEST(RenderSERP, FullAnswer) {
  // Longer than the title width of 100, so 97 characters and the dots remain. It is spliced
  // between raw literals because escapes are not processed inside them.
  const std::string longTitle = repeat("\u00e9", 150);
  // The four items take four ways of showing a destination: a URL, one still pending, one with
  // another error, and none without a reason. The ten citations hold one repeat and one blank,
  // leaving eight. The unknown "extra" member and the null title must not stop decoding.
  const std::string data = R"({
    "query": "best running shoes", "country": "GB", "language": "en",
    "requested_at": "2026-01-02T10:00:00Z", "cache_age_seconds": 7261,
    "executed_query": "best running shoe",
    "items": [
      {"position": 1, "url": "https://a.example/shoes", "domain": "a.example",
       "title": "Best\n running   shoes\t2026"},
      {"position": 2, "url": "", "url_error": "pending", "domain": "b.example", "title": ")" +
                           longTitle + R"("},
      {"position": 3, "url_error": "blocked", "domain": "c.example", "title": "C"},
      {"position": 10, "domain": "d.example", "title": null, "extra": [1, 2]}
    ],
    "warnings": ["Fewer results than asked."],
    "results_note": "Organic positions only.",
    "ai_overview": {"present": true, "citations": [
      {"domain": "a.example"}, {"domain": " a.example "}, {"domain": ""}, {"domain": "b.example"},
      {"domain": "c.example"}, {"domain": "d.example"}, {"domain": "e.example"},
      {"domain": "f.example"}, {"domain": "g.example"}, {"domain": "h.example"}]},
    "has_featured_snippet": true, "has_local_pack": false, "has_knowledge_panel": true,
    "keyword_difficulty": {"score": 42, "band": "medium", "confidence": "low"},
    "people_also_ask": ["Which shoes last longest?", "Are trail shoes worth it?"],
    "related_searches": ["running shoes men", "trail shoes"]
  })";
  Streams s;
  ASSERT_TRUE(renderSERP(s.make(), data));
  // Positions are padded to three columns, so 1 and 10 line up at their dots. The age wins over
  // requested_at in the header, and the notice below it appears because the executed query differs
  // by more than letter case.
  const std::string want =
      "Google results for \"best running shoes\" [GB/en]: 4 (cached, collected 2h1m1s ago)\n"
      "Google answered \"best running shoe\" instead of \"best running shoes\": these results are "
      "for that query.\n"
      "  1. Best running shoes 2026\n"
      "     https://a.example/shoes\n"
      "  2. " +
      repeat("\u00e9", 97) +
      "...\n"
      "     b.example (destination URL still coming: add --stored-only to this search in about 90 "
      "seconds to read it, never charged)\n"
      "  3. C\n"
      "     c.example (no destination URL: blocked)\n"
      " 10. \n"
      "     d.example (no destination URL)\n"
      "\n"
      "Note: Fewer results than asked.\n"
      "\n"
      "Organic positions only.\n"
      "\n"
      "On the page: an AI Overview citing 8 sites (a.example, b.example, c.example, d.example, "
      "e.example, f.example, +2 more); a featured snippet; a knowledge panel.\n"
      "Difficulty (Tessolvane's estimate from this page, 0-100): 42, medium, low confidence. Not "
      "a backlink-based KD.\n"
      "\n"
      "People also ask:\n"
      "  - Which shoes last longest?\n"
      "  - Are trail shoes worth it?\n"
      "\n"
      "Related searches: running shoes men; trail shoes\n";
  EXPECT_EQ(s.out.str(), want);
  EXPECT_EQ(s.err.str(), "");
}

// The header line alone, for answers with an empty result list.
TEST(RenderSERP, HeaderVariants) {
  // An executed query that differs just in letter case brings no notice, desktop is not named
  // while mobile is, and a missing exact_query_applied reads like null. A false exact_query hides
  // the applied flag. A place without a match is marked as not confirmed, while the matched
  // "England,United Kingdom" is left out of the brackets.
  struct Case {
    std::string members;
    std::string want;
  } cases[] = {
      {R"("query":"q")", "Google results for \"q\" [/]: 0\n"},
      {R"("query":"q","country":"US","language":"en","requested_at":"2026-01-02T10:00:00Z")",
       "Google results for \"q\" [US/en]: 0 (collected 2026-01-02T10:00:00Z)\n"},
      {R"("query":"Shoes","executed_query":"SHOES","country":"US","language":"en")",
       "Google results for \"Shoes\" [US/en]: 0\n"},
      {R"("query":"q","country":"GB","language":"en",
          "localization":{"uule_location":"Manchester,Manchester,England,United Kingdom"})",
       "Google results for \"q\" [GB/en, Manchester,Manchester,England,United Kingdom (place not "
       "confirmed)]: 0\n"},
      {R"("query":"q","country":"GB","language":"en",
          "localization":{"uule_location":"Leeds,England,United Kingdom","location_match":"match"})",
       "Google results for \"q\" [GB/en, Leeds,England,United Kingdom]: 0\n"},
      {R"("query":"q","country":"GB","language":"en",
          "localization":{"uule_location":"England,United Kingdom","location_match":"match"})",
       "Google results for \"q\" [GB/en]: 0\n"},
      {R"("query":"q","exact_query":true,"device":"mobile")",
       "Google results for \"q\" [/, exact requested (application unconfirmed), mobile]: 0\n"},
      {R"("query":"q","exact_query":true,"exact_query_applied":null)",
       "Google results for \"q\" [/, exact requested (application unconfirmed)]: 0\n"},
      {R"("query":"q","exact_query":true,"exact_query_applied":true)",
       "Google results for \"q\" [/, exact control applied]: 0\n"},
      {R"("query":"q","exact_query":true,"exact_query_applied":false,"device":"desktop")",
       "Google results for \"q\" [/, exact requested (source did not apply control)]: 0\n"},
      {R"("query":"q","exact_query":false,"exact_query_applied":true)",
       "Google results for \"q\" [/]: 0\n"},
      // The second sign of an AI Overview; a difficulty without a score prints nothing.
      {R"("query":"q","ai_overview":{"present":false,"citations":[{"domain":"x.com"}]},
          "has_ai_overview":true,"keyword_difficulty":{"band":"low"})",
       "Google results for \"q\" [/]: 0\n\nOn the page: an AI Overview citing 1 site (x.com).\n"},
      {R"("query":"q","has_ai_overview":false,"has_local_pack":true)",
       "Google results for \"q\" [/]: 0\n\nOn the page: a local pack (map results).\n"},
  };
  for (const auto& c : cases) {
    Streams s;
    // The empty list is added to each row because an answer without items does not decode; it also
    // fixes the count at 0.
    const std::string data = "{" + c.members + R"(,"items":[]})";
    ASSERT_TRUE(renderSERP(s.make(), data)) << data;
    EXPECT_EQ(s.out.str(), c.want) << data;
  }
}

TEST(Renderers, AnswersThatDoNotDecode) {
  using renderFn = bool (*)(const output&, std::string_view);
  // One wrongly typed member rejects the whole answer, even an optional one such as warnings.
  // Required lists may not be absent: items, suggestions, and for markets both markets and
  // devices. Integers must be written as such, so 1e3 is refused although its value is whole.
  struct Case {
    renderFn render;
    std::string data;
  } cases[] = {
      {renderSERP, "not json"},
      {renderSERP, "[]"},
      {renderSERP, "null"},
      {renderSERP, "{}"},
      {renderSERP, R"({"items":null})"},
      {renderSERP, R"({"items":{}})"},
      {renderSERP, R"({"items":[1]})"},
      {renderSERP, R"({"items":[{"position":1.5}]})"},
      {renderSERP, R"({"items":[{"position":"1"}]})"},
      {renderSERP, R"({"items":[],"query":5})"},
      {renderSERP, R"({"items":[],"cache_age_seconds":1e3})"},
      {renderSERP, R"({"items":[],"exact_query_applied":"yes"})"},
      {renderSERP, R"({"items":[],"localization":"Leeds"})"},
      {renderSERP, R"({"items":[],"ai_overview":{"citations":[{"domain":3}]}})"},
      {renderSERP, R"({"items":[],"keyword_difficulty":{"score":"high"}})"},
      {renderSERP, R"({"items":[],"warnings":[1]})"},
      {renderSuggest, "{"},
      {renderSuggest, R"({"seed_keyword":"x"})"},
      {renderSuggest, R"({"suggestions":null})"},
      {renderSuggest, R"({"suggestions":[{"keyword":1}]})"},
      {renderSuggest, R"({"suggestions":[],"related_suggestions":["a"]})"},
      {renderMarkets, R"({"markets":[]})"},
      {renderMarkets, R"({"devices":["desktop"]})"},
      {renderMarkets, R"({"markets":[{"country":"GB"}],"devices":"desktop"})"},
      {renderMarkets, R"("markets")"},
  };
  for (const auto& c : cases) {
    Streams s;
    EXPECT_FALSE(c.render(s.make(), c.data)) << c.data;
    // Both streams must stay untouched, which holds only if decoding finishes before the first
    // line is printed.
    EXPECT_EQ(s.out.str(), "") << c.data;
    EXPECT_EQ(s.err.str(), "") << c.data;
  }
}

TEST(RenderSuggest, ListsAndNoteOnStandardError) {
  // Related suggestions go under their own heading and are not counted in the header, which says 2
  // although three keywords arrive.
  const std::string data = R"({
    "seed_keyword": "running shoes", "requested_at": "2026-01-02T10:00:00Z",
    "cache_age_seconds": 90,
    "suggestions": [{"keyword": "running shoes for women"}, {"keyword": "running shoes sale"}],
    "related_suggestions": [{"keyword": "running shoes lyrics"}],
    "coverage": "partial", "note": "Google limited the expansion."
  })";
  Streams s;
  ASSERT_TRUE(renderSuggest(s.make(), data));
  EXPECT_EQ(s.out.str(),
            "2 suggestions for \"running shoes\" (cached, collected 1m30s ago)\n"
            "  running shoes for women\n"
            "  running shoes sale\n"
            "\n"
            "Other versions (not the seed's topic):\n"
            "  running shoes lyrics\n"
            "\n"
            "Coverage partial: Google limited the expansion.\n");
  // The hint goes to standard error, so redirecting standard output keeps the list without it. The
  // quotes hold a seed with blanks together as one argument.
  EXPECT_EQ(s.err.str(),
            "Suggestions are words only. Search volume, CPC, competition and difficulty: "
            "tessolvane keywords \"running shoes\"\n");

  // Here make(true) goes with an answer that has no time, related list or coverage: the hint and
  // those parts are all left out, headings included.
  Streams quiet;
  ASSERT_TRUE(renderSuggest(quiet.make(true), R"({"seed_keyword":"x","suggestions":[]})"));
  EXPECT_EQ(quiet.out.str(), "0 suggestions for \"x\"\n");
  EXPECT_EQ(quiet.err.str(), "");
}

TEST(RenderMarkets, ListsMarkets) {
  Streams s;
  // Markets keep the order of the answer, so GB stays before DE.
  ASSERT_TRUE(renderMarkets(s.make(), R"({"devices":["desktop"],"markets":[
      {"country":"GB","language":"en"},{"country":"DE","language":"de"}]})"));
  EXPECT_EQ(s.out.str(),
            "Supported search markets (2), devices: desktop\n"
            "  GB  en\n"
            "  DE  de\n"
            "Use a code as --country CC; --language picks another result language.\n");
}

// The escape and bell characters arrive as JSON escapes and become control bytes only on decoding,
// so cleaning has to act on the decoded text. The query tests this in the header and the URL in a
// result line.
TEST(RenderSERP, ServiceTextIsMadeTerminalSafe) {
  Streams s;
  ASSERT_TRUE(renderSERP(s.make(), R"({"query":"q\u001b[31m","items":[
      {"position":1,"url":"https://x.example/\u001b]0;t\u0007","title":"T"}]})"));
  EXPECT_EQ(s.out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(s.out.str().find('\x07'), std::string::npos);
}

// An empty fail means the row expects success, and then country and language are compared;
// otherwise only the failure is checked.
struct LocaleCase {
  std::string command;
  bool required;
  std::map<std::string, std::string> flags;  // the flags given, with their values
  std::string country, language, fail;
};

TEST(LocaleFlags, CountryAndLanguage) {
  const std::string needs =
      "serp needs --country, a two-letter market such as GB, US or DE, or --country auto to let "
      "the server choose its only market (results differ per country; list them with: "
      "tessolvane markets)";
  const std::string iso = "Use a two-letter ISO 3166-1 country code such as GB, US or DE.";
  // The country is checked first: uk with zz-top reports only the country. A country is trimmed
  // and upper-cased, and auto in any letter case gives an empty code; a language is trimmed but
  // keeps its case. An optional country may be blank, yet a language given as blank is an error.
  // Messages quote the country as typed but the language trimmed.
  const LocaleCase cases[] = {
      {"serp", true, {{"country", "gb"}}, "GB", "", ""},
      {"serp", true, {{"country", " XK "}}, "XK", "", ""},
      {"serp", true, {{"country", " Auto "}}, "", "", ""},
      {"serp", true, {{"country", "AUTO"}, {"language", " pt-BR "}}, "", "pt-BR", ""},
      {"serp",
       true,
       {{"country", "uk"}},
       "",
       "",
       "--country \"uk\": country UK is not a country code: the United Kingdom is GB. UK is not "
       "an ISO 3166-1 code: the United Kingdom is GB. " +
           iso},
      {"serp",
       true,
       {{"country", "ZZ"}},
       "",
       "",
       "--country \"ZZ\": country ZZ is not a recognised country code. " + iso},
      {"serp",
       true,
       {{"country", "GBR "}},
       "",
       "",
       "--country \"GBR \": country must be a two-letter country code. " + iso},
      {"serp", true, {}, "", "", needs},
      {"serp", true, {{"country", "  "}}, "", "", needs},
      {"serp",
       true,
       {{"country", "uk"}, {"language", "zz-top"}},
       "",
       "",
       "--country \"uk\": country UK is not a country code: the United Kingdom is GB. UK is not "
       "an ISO 3166-1 code: the United Kingdom is GB. " +
           iso},
      {"serp", true, {{"language", "de"}}, "", "", needs},
      {"suggest", false, {}, "", "", ""},
      {"suggest", false, {{"country", ""}}, "", "", ""},
      {"suggest", false, {{"country", "de"}, {"language", "DE"}}, "DE", "DE", ""},
      {"suggest",
       false,
       {{"language", " klingon "}},
       "",
       "",
       "--language \"klingon\" is not a known language code (examples: en, de, fr, pt-BR)"},
      {"suggest",
       false,
       {{"language", ""}},
       "",
       "",
       "--language \"\" is not a known language code (examples: en, de, fr, pt-BR)"},
  };
  for (const auto& c : cases) {
    command cmd;
    cmd.name = c.command;
    invocation inv;
    inv.cmd = &cmd;
    for (const auto& [name, value] : c.flags) {
      // A given flag needs its value and its mark in set: an empty value alone could not tell
      // --language "" from no flag, and the two end differently.
      inv.flags[name] = value;
      inv.set[name] = true;
    }
    localeChoice got = localeFlags(inv, c.required);
    // The count guards at, which throws for a missing key; rows without a country are traced as
    // "-".
    SCOPED_TRACE(c.command + " " + (c.flags.count("country") ? c.flags.at("country") : "-"));
    if (c.fail.empty()) {
      ASSERT_FALSE(got.fail.has_value()) << got.fail->Message;
      EXPECT_EQ(got.country, c.country);
      EXPECT_EQ(got.language, c.language);
    } else {
      // Asserted rather than expected, because the checks after it dereference the optional.
      ASSERT_TRUE(got.fail.has_value());
      EXPECT_EQ(got.fail->Message, c.fail);
      EXPECT_EQ(got.fail->Type, "usage_error");
      EXPECT_EQ(got.fail->Exit, 2);
      EXPECT_EQ(got.fail->Hint, "");
      EXPECT_EQ(got.fail->Code, "");
    }
  }
}

}  // namespace
}  // namespace tessolvane
