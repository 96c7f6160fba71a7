/*
 * Checks the text of the brief and topic renderers character by character, by running them on JSON
 * literals and comparing the captured output with the full expected string. A shared helper turns
 * a refusal into a marker string, so printed and refused answers can both be tested with one
 * comparison. Full answers cover the layout branches, short ones cover absent and empty fields,
 * and tables of bad answers cover refusal. A change of even one space in the renderers' text needs
 * the same change here.
 */
#include "cmd/tessolvane/render/brief.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/tessolvane/testing/streams.hpp"

namespace tessolvane {
namespace {

using testing::Streams;

// Runs a renderer; the printed text, or "<false>" when it gave up (and then checks it printed
// nothing).
template <class R>
std::string render(R renderer, std::string_view data) {
  // Fresh streams for each call, so no text is carried over from an earlier one.
  Streams s;
  const bool ok = renderer(s.make(), data);
  // Holds for both outcomes: a refusal is reported through the return value, not through the error
  // stream.
  EXPECT_TRUE(s.err.str().empty());
  if (!ok) {
    EXPECT_TRUE(s.out.str().empty()) << data;
    // Cannot be confused with a printed answer, because those begin with "Content brief" or "Topic
    // research".
    return "<false>";
  }
  return s.out.str();
}

// The closing hint of a printed brief. Its leading line break makes the blank line before it, so
// expected texts must not add another. Topic research has no such hint.
constexpr std::string_view kUseJSON =
    "\nUse --json for the full brief: evidence for every heading, term and question, and the "
    "project document.\n";

// Takes one brief through the three page layouts, outline sections with and without a note or
// evidence, and the three coverage cases of a question.
TEST(RenderBrief, FullBrief) {
  // Longer than the 100 characters allowed for a heading, so that it has to be cut.
  const std::string longHeading(120, 'h');
  // Inside a raw string the \n in the first note stays as two characters, which JSON then decodes
  // to a line break; the expected text shows it as a space. The literal is closed and reopened
  // once to insert the long heading. The status "skipped" has no branch of its own and must fall
  // to "not read".
  const std::string data = R"({
    "keyword": "trail running shoes", "country": "GB", "language": "en",
    "assessment": {"status": "ok", "headline": "8 of 10 ranking pages read.",
                   "warnings": ["Two pages blocked the reader.", "Results vary by region."]},
    "pages": [
      {"position": 1, "url": "https://a.com/shoes", "domain": "a.com", "status": "read",
       "word_count": 2400},
      {"position": 2, "url": "https://b.com/x", "domain": "b.com", "status": "irrelevant",
       "reason_detail": "a shop category"},
      {"position": 10, "url": "https://c.com/y", "domain": "c.com", "status": "skipped",
       "reason_detail": "blocked by robots.txt"}
    ],
    "summary": {
      "min_sources_for_common": 3,
      "outline": [
        {"heading": "How to choose", "sources": 4, "note": "Most pages start\nwith fit.",
         "evidence": [{"position": 1}, {"position": 10}]},
        {"heading": "Best for mud", "sources": 2, "evidence": [{"position": 2}]},
        {"heading": "Care", "sources": 1},
        {"heading": ")" + longHeading +
                           R"(", "sources": 1, "note": "Short note."}
      ],
      "common_terms": [{"term": "grip", "sources": 5}, {"term": "drop", "sources": 3}]
    },
    "questions": [
      {"question": "Are trail shoes waterproof?", "source": "people_also_ask",
       "covered_by_pages": 2},
      {"question": "Do I need trail shoes?", "source": "autocomplete", "covered_by_pages": 0},
      {"question": "What is a lug?", "source": "related_searches", "covered_by_pages": null}
    ]
  })";
  // Positions are padded to three columns, so 1 is preceded by two spaces and 10 by one. The last
  // heading keeps 97 letters because the three dots count towards its limit of 100. A
  // covered_by_pages of 0 yields "no ranking page covers it", while null yields just the source.
  const std::string want = std::string(
                               "Content brief for \"trail running shoes\" [GB/en]\n"
                               "8 of 10 ranking pages read.\n"
                               "Warning: Two pages blocked the reader.\n"
                               "Warning: Results vary by region.\n"
                               "\nRanking pages:\n"
                               "  1. a.com - 2400 words\n"
                               "     https://a.com/shoes\n"
                               "  2. b.com - read, not used: a shop category\n"
                               "     https://b.com/x\n"
                               " 10. c.com - not read: blocked by robots.txt\n"
                               "     https://c.com/y\n"
                               "\nSuggested outline (#n: the ranking pages each section comes "
                               "from):\n"
                               "  1. How to choose\n"
                               "     Most pages start with fit. (#1, #10)\n"
                               "  2. Best for mud (2 sites: #2)\n"
                               "  3. Care (1 sites: )\n"
                               "  4. ") +
                           std::string(97, 'h') +
                           "...\n"
                           "     Short note.\n"
                           "\nCommon terms (sites): grip (5), drop (3)\n"
                           "\nQuestions:\n"
                           "  - Are trail shoes waterproof? [people also ask; covered by 2 ranking "
                           "page(s)]\n"
                           "  - Do I need trail shoes? [autocomplete; no ranking page covers it]\n"
                           "  - What is a lug? [related searches]\n" +
                           std::string(kUseJSON);
  EXPECT_EQ(render(renderBrief, data), want);
}

// Absent country and language leave "[/]", and null for common_terms or page_check counts the same
// as leaving them out.
TEST(RenderBrief, NoPagesStillPrintsTheHeading) {
  EXPECT_EQ(render(renderBrief,
                   R"({"keyword": "x", "assessment": {"status": "thin", "headline": "h"},
                       "pages": [], "summary": {"outline": [], "common_terms": null},
                       "page_check": null})"),
            "Content brief for \"x\" [/]\nh\n\nRanking pages:\n" + std::string(kUseJSON));
}

// Runs the same check data once as a published page and once as a draft; the header and one word
// in the missing terms line are what may differ.
TEST(RenderBrief, PageCheckOfAPageAndOfADraft) {
  // A fragment, not a whole object: each use below opens page_check and gives its first field, the
  // fragment closes page_check, and the added "}" closes the answer. The status "blocked" and the
  // check without a status both have to get the "?" label.
  const std::string checks = R"(
      "headline": "3 of 5 checks pass.", "status": "ok", "score": 60,
      "checks": [
        {"title": "Title", "status": "passed", "found": "has the keyword"},
        {"title": "Headings", "status": "improve", "found": "no H2", "advice": "Add sections."},
        {"title": "Speed", "status": "not_checked", "found": "not measured"},
        {"title": "Robots", "status": "blocked", "found": "blocked"},
        {"title": "Schema", "found": "none"}
      ],
      "missing_terms": [{"term": "grip", "sites": 5}, {"term": "lug", "sites": 3}],
      "missing_topics": ["sizing", "care"],
      "unanswered_questions": ["Are they waterproof?"]})";
  // Advice is printed on its own line and just for "Headings", the one check that has any.
  const std::string body =
      "  ok  Title: has the keyword\n"
      "  fix Headings: no H2\n"
      "        Add sections.\n"
      "  --  Speed: not measured\n"
      "  ?   Robots: blocked\n"
      "  ?   Schema: none\n";
  // Starts right after the word "page" or "draft", so that both expected texts can share it. It
  // runs on to the end of the brief, where the heading for ranking pages stands although the data
  // lists none.
  const std::string tail =
      " doesn't use (sites): grip (5), lug (3)\n"
      "  Topics to add: sizing; care\n"
      "  Questions to answer: Are they waterproof?\n"
      "\nRanking pages:\n" +
      std::string(kUseJSON);
  const std::string head = "Content brief for \"k\" [US/en]\nok\n";

  EXPECT_EQ(render(renderBrief, R"({"keyword": "k", "country": "US", "language": "en",
      "assessment": {"status": "ok", "headline": "ok"},
      "page_check": {"url": "https://mine.com/p", )" +
                                    checks + "}"),
            head + "\nOn-page check of https://mine.com/p\n3 of 5 checks pass.\n" + body +
                "  Words the top pages share that your page" + tail);

  // A draft needs no url, since its header does not show one.
  EXPECT_EQ(render(renderBrief, R"({"keyword": "k", "country": "US", "language": "en",
      "assessment": {"status": "ok", "headline": "ok"},
      "page_check": {"draft": true, )" +
                                    checks + "}"),
            head + "\nWriting assistant: your draft\n3 of 5 checks pass.\n" + body +
                "  Words the top pages share that your draft" + tail);

  // A check with nothing to list prints only its two header lines.
  Streams s;
  // Calls renderPageCheck directly, so the ranking pages and the closing hint, which renderBrief
  // adds, must be missing. The draft flag keeps its default of false, which selects the header
  // with the url.
  briefPageCheck bare;
  bare.url = "u";
  bare.headline = "fine";
  renderPageCheck(s.make(), bare);
  EXPECT_EQ(s.out.str(), "\nOn-page check of u\nfine\n");
  Streams none;
  // An empty optional must print nothing at all, not even the blank line that opens a check.
  renderPageCheck(none.make(), std::nullopt);
  EXPECT_EQ(none.out.str(), "");
}

TEST(RenderBrief, AnswersThatDoNotDecode) {
  // The first entries are not JSON, not an object, or lack a usable status. From the case where
  // warnings is "one" onwards the status is "ok", so the refusal can come just from the wrong type
  // in another field. Integers must be written plainly: 1.5 is refused, and so is 1e3, although it
  // equals 1000. The evidence case [3] covers the reader that decodeBrief makes by hand.
  const char* cases[] = {
      "not json",
      "[]",
      R"("text")",
      "null",
      "{}",
      R"({"assessment": {"headline": "no status"}, "pages": [{"position": 1}]})",
      R"({"assessment": {"status": ""}})",
      R"({"assessment": "ok"})",
      R"({"assessment": {"status": 1}})",
      R"({"assessment": {"status": "ok", "warnings": "one"}})",
      R"({"assessment": {"status": "ok", "warnings": [1]}})",
      R"({"assessment": {"status": "ok"}, "keyword": 5})",
      R"({"assessment": {"status": "ok"}, "pages": {}})",
      R"({"assessment": {"status": "ok"}, "pages": [{"position": "1"}]})",
      R"({"assessment": {"status": "ok"}, "pages": [{"position": 1.5}]})",
      R"({"assessment": {"status": "ok"}, "pages": [{"word_count": 1e3}]})",
      R"({"assessment": {"status": "ok"}, "pages": [7]})",
      R"({"assessment": {"status": "ok"}, "summary": []})",
      R"({"assessment": {"status": "ok"}, "summary": {"min_sources_for_common": "3"}})",
      R"({"assessment": {"status": "ok"}, "summary": {"outline": [{"evidence": [3]}]}})",
      R"({"assessment": {"status": "ok"}, "summary": {"outline": [{"note": false}]}})",
      R"({"assessment": {"status": "ok"}, "summary": {"common_terms": [{"sources": "5"}]}})",
      R"({"assessment": {"status": "ok"}, "questions": [{"covered_by_pages": "2"}]})",
      R"({"assessment": {"status": "ok"}, "page_check": []})",
      R"({"assessment": {"status": "ok"}, "page_check": {"draft": "yes"}})",
      R"({"assessment": {"status": "ok"}, "page_check": {"score": 9.5}})",
      R"({"assessment": {"status": "ok"}, "page_check": {"checks": [{"status": 1}]}})",
      R"({"assessment": {"status": "ok"}, "page_check": {"missing_terms": [{"sites": true}]}})",
      R"({"assessment": {"status": "ok"}, "page_check": {"missing_topics": [{}]}})",
  };
  // The JSON is added to the message because the cases share one line and would otherwise look
  // alike on failure.
  for (const char* data : cases) EXPECT_EQ(render(renderBrief, data), "<false>") << data;
}

TEST(RenderTopics, FullAnswer) {
  // "bread" has neither searches nor questions and so tests a subtopic of one line. The last two
  // questions, one with a capital P in its source and one with no source, test that just the exact
  // "people_also_ask" gets its own label.
  const std::string data = R"({
    "topic": "sourdough", "country": "US", "language": "en", "status": "ok",
    "headline": "3 subtopics from 40 suggestions.", "warnings": ["Few questions found."],
    "subtopics": [
      {"name": "starter", "size": 12, "searches": ["sourdough starter recipe", "starter feeding"],
       "questions": ["how long does starter last"]},
      {"name": "bread", "size": 3}
    ],
    "other_searches": ["sourdough near me", "sourdough calories"],
    "questions": [
      {"text": "Is sourdough healthy?", "source": "people_also_ask"},
      {"text": "why is sourdough sour", "source": "autocomplete"},
      {"text": "sourdough vs yeast", "source": "People_also_ask"},
      {"text": "no source"}
    ],
    "headlines": [{"position": 1, "title": "Easy Sourdough", "domain": "a.com"},
                  {"position": 10, "title": "Guide", "domain": "b.com"}],
    "related_searches": ["sourdough discard", "sourdough bread"]
  })";
  // Questions under a subtopic carry a "?" mark and plain searches do not. Headline positions use
  // the same three columns as the pages of a brief.
  EXPECT_EQ(render(renderTopics, data),
            "Topic research for \"sourdough\" [US/en]\n"
            "3 subtopics from 40 suggestions.\n"
            "Warning: Few questions found.\n"
            "\nSubtopics (Google autocomplete, in Google's order; not search volume):\n"
            "- starter (12)\n"
            "    sourdough starter recipe\n"
            "    starter feeding\n"
            "    ? how long does starter last\n"
            "- bread (3)\n"
            "\nOther searches: sourdough near me; sourdough calories\n"
            "\nQuestions:\n"
            "- Is sourdough healthy? (People also ask)\n"
            "- why is sourdough sour (autocomplete)\n"
            "- sourdough vs yeast (autocomplete)\n"
            "- no source (autocomplete)\n"
            "\nHeadlines that rank (Google top 10):\n"
            "  1. Easy Sourdough - a.com\n"
            " 10. Guide - b.com\n"
            "\nRelated searches: sourdough discard; sourdough bread\n");
}

// An empty list, a null and an absent list must all drop the section with its heading.
TEST(RenderTopics, EmptyListsPrintNoHeadings) {
  // The JSON topic is t"q, and the title shows it quoted with the inner quote escaped. The
  // headline is absent, so its line stays empty and the text ends in two line breaks.
  EXPECT_EQ(render(renderTopics, R"({"topic": "t\"q", "status": "thin", "subtopics": [],
                                     "questions": null, "related_searches": []})"),
            "Topic research for \"t\\\"q\" [/]\n\n");
}

TEST(RenderTopics, AnswersThatDoNotDecode) {
  // The case with just a topic and a headline has no wrong type; it is refused because its status
  // is missing. A position of 1.0 is refused although its value is whole, as the integer rule goes
  // by how the number is written.
  const char* cases[] = {
      "",
      "[1]",
      "null",
      R"({"topic": "x", "headlines": [{"position": 1}]})",
      R"({"status": ""})",
      R"({"status": 1})",
      R"({"status": "ok", "topic": ["x"]})",
      R"({"status": "ok", "warnings": "w"})",
      R"({"status": "ok", "subtopics": [{"size": "3"}]})",
      R"({"status": "ok", "subtopics": [{"searches": [1]}]})",
      R"({"status": "ok", "other_searches": {}})",
      R"({"status": "ok", "questions": ["q"]})",
      R"({"status": "ok", "headlines": [{"position": 1.0}]})",
      R"({"status": "ok", "related_searches": [null, 2]})",
  };
  for (const char* data : cases) EXPECT_EQ(render(renderTopics, data), "<false>") << data;
}

}  // namespace
}  // namespace tessolvane
