/*
 * Turns the raw JSON of a content brief or of topic research into readable text. A decoder fills
 * plain structs through a JSON reader, and a renderer then builds the whole text in one string and
 * prints it with a single call. Decoding is all or nothing: one value of the wrong type makes the
 * decoder return nullopt, and the renderer returns false before it prints. Absent fields keep
 * their defaults, so the renderers also refuse an answer whose status is empty. The on-page check
 * has its own append function, which works inside a brief or alone.
 */
#include "cmd/tessolvane/render/brief.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "cmd/tessolvane/render/serp.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- content_brief_generator ----

struct briefPage {
  int64_t position = 0;
  // The status picks the line that renderBrief prints: "read" shows the word count, "irrelevant"
  // shows reasonDetail as the reason the page was not used, and other values show it as the reason
  // the page was not read.
  std::string url, domain, status, reasonDetail;
  int64_t wordCount = 0;
};

struct outlineSection {
  std::string heading;
  int64_t sources = 0;
  // An empty note switches the section to the one-line layout, which shows the source count
  // instead.
  std::string note;
  std::vector<int64_t> evidence;  // positions of the ranking pages
};

struct commonTerm {
  std::string term;
  int64_t sources = 0;
};

struct briefQuestion {
  std::string question, source;
  // Holds three cases: no value means the coverage is not known, 0 means no ranking page covers
  // the question, and a positive number is how many do. A plain integer would merge the first two.
  std::optional<int64_t> coveredByPages;
};

struct briefAnswer {
  std::string keyword, country, language;
  std::string status, headline;
  std::vector<std::string> warnings;
  std::vector<briefPage> pages;
  int64_t minSourcesForCommon = 0;
  std::vector<outlineSection> outline;
  std::vector<commonTerm> commonTerms;
  std::vector<briefQuestion> questions;
  // Stays empty when the answer has no page_check or it is null; renderBrief then leaves out the
  // whole check.
  std::optional<briefPageCheck> pageCheck;
};

// Reads into a struct the caller owns and returns nothing: a wrong type is recorded in the reader,
// so the caller has to test ok() afterwards, as decodeBrief does.
void readPageCheck(json::Reader& r, briefPageCheck& c) {
  r.str("url", c.url)
      .boolean("draft", c.draft)
      .str("status", c.status)
      .str("headline", c.headline)
      .int64("score", c.score)
      .strings("missing_topics", c.missingTopics)
      .strings("unanswered_questions", c.unansweredQuestions);
  r.each("checks", c.checks, [](json::Reader& cr, briefPageCheck::check& ch) {
    cr.str("title", ch.title)
        .str("status", ch.status)
        .str("found", ch.found)
        .str("advice", ch.advice);
  });
  r.each("missing_terms", c.missingTerms, [](json::Reader& tr, briefPageCheck::missingTerm& t) {
    tr.str("term", t.term).int64("sites", t.sites);
  });
}

// Reads all fields first and tests the reader once at the end. An error in a nested list or object
// reaches the outer reader too, so a single bad page rejects the whole brief.
std::optional<briefAnswer> decodeBrief(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  briefAnswer a;
  json::Reader r(*doc);
  r.str("keyword", a.keyword).str("country", a.country).str("language", a.language);
  r.object("assessment", [&](json::Reader& ar) {
    ar.str("status", a.status).str("headline", a.headline).strings("warnings", a.warnings);
  });
  r.each("pages", a.pages, [](json::Reader& pr, briefPage& p) {
    pr.int64("position", p.position)
        .str("url", p.url)
        .str("domain", p.domain)
        .str("status", p.status)
        .str("reason_detail", p.reasonDetail)
        .int64("word_count", p.wordCount);
  });
  r.object("summary", [&](json::Reader& sr) {
    sr.int64("min_sources_for_common", a.minSourcesForCommon);
    sr.each("outline", a.outline, [](json::Reader& or_, outlineSection& s) {
      or_.str("heading", s.heading).int64("sources", s.sources).str("note", s.note);
      const json::Value* ev = or_.array("evidence");
      // A section may come without evidence; it is kept with an empty list.
      if (ev == nullptr) return;
      for (const json::Value& e : ev->items()) {
        // This reader is made by hand, so its error has to be handed to the section's reader.
        // Without that, an evidence list such as [3], whose element is not an object, would not
        // reject the brief.
        json::Reader er(e);
        int64_t pos = 0;
        er.int64("position", pos);
        if (!er.ok()) {
          or_.fail(er.firstError());
          return;
        }
        s.evidence.push_back(pos);
      }
    });
    sr.each("common_terms", a.commonTerms, [](json::Reader& tr, commonTerm& t) {
      tr.str("term", t.term).int64("sources", t.sources);
    });
  });
  r.each("questions", a.questions, [](json::Reader& qr, briefQuestion& q) {
    qr.str("question", q.question).str("source", q.source);
    qr.int64("covered_by_pages", q.coveredByPages);
  });
  r.object("page_check", [&](json::Reader& cr) {
    // Filled as a local and moved in afterwards, so that the optional gets a value just when a
    // page_check object is there.
    briefPageCheck c;
    readPageCheck(cr, c);
    a.pageCheck = std::move(c);
  });
  // Must follow the last read: an earlier test would miss errors in the fields read after it.
  if (!r.ok()) return std::nullopt;
  return a;
}

// The four-character label of a check's status.
std::string_view pageCheckLabel(std::string_view status) {
  // The labels are padded to four characters so that the check titles line up under each other.
  if (status == "passed") return "ok  ";
  if (status == "improve") return "fix ";
  if (status == "not_checked") return "--  ";
  // Also the label for a check without a status, whose string is empty.
  return "?   ";
}

// Adds the check to text the caller has already begun, opening with a blank line. The lists of
// missing terms, topics and questions are left out when empty, so a bare check gives just its two
// header lines.
void appendPageCheck(std::string& b, const briefPageCheck& c) {
  auto out = std::back_inserter(b);
  if (c.draft) {
    fmt::format_to(out, "\nWriting assistant: your draft\n{}\n", c.headline);
  } else {
    fmt::format_to(out, "\nOn-page check of {}\n{}\n", c.url, c.headline);
  }
  for (const auto& ch : c.checks) {
    fmt::format_to(out, "  {}{}: {}\n", pageCheckLabel(ch.status), ch.title, ch.found);
    if (!ch.advice.empty()) fmt::format_to(out, "        {}\n", ch.advice);
  }
  if (!c.missingTerms.empty()) {
    std::vector<std::string> terms;
    terms.reserve(c.missingTerms.size());
    // The count goes into the term before joining: "grip" on 5 sites and "lug" on 3 become "grip
    // (5), lug (3)".
    for (const auto& t : c.missingTerms) terms.push_back(fmt::format("{} ({})", t.term, t.sites));
    fmt::format_to(out, "  Words the top pages share that your {} doesn't use (sites): {}\n",
                   c.draft ? "draft" : "page", base::join(terms, ", "));
  }
  if (!c.missingTopics.empty()) {
    fmt::format_to(out, "  Topics to add: {}\n", base::join(c.missingTopics, "; "));
  }
  if (!c.unansweredQuestions.empty()) {
    fmt::format_to(out, "  Questions to answer: {}\n", base::join(c.unansweredQuestions, "; "));
  }
}

// ---- topic_research ----

struct subtopic {
  std::string name;
  int64_t size = 0;
  std::vector<std::string> searches, questions;
};

struct topicQuestion {
  std::string text, source;
};

struct topicHeadline {
  int64_t position = 0;
  std::string title, domain;
};

struct topicAnswer {
  std::string topic, country, language, status, headline;
  std::vector<std::string> warnings;
  std::vector<subtopic> subtopics;
  std::vector<std::string> otherSearches;
  std::vector<topicQuestion> questions;
  std::vector<topicHeadline> headlines;
  std::vector<std::string> relatedSearches;
};

// Follows the same all-or-nothing rule as decodeBrief. Here status, headline and warnings sit at
// the top level, not inside an "assessment" object.
std::optional<topicAnswer> decodeTopics(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc) return std::nullopt;
  topicAnswer a;
  json::Reader r(*doc);
  r.str("topic", a.topic)
      .str("country", a.country)
      .str("language", a.language)
      .str("status", a.status)
      .str("headline", a.headline)
      .strings("warnings", a.warnings)
      .strings("other_searches", a.otherSearches)
      .strings("related_searches", a.relatedSearches);
  r.each("subtopics", a.subtopics, [](json::Reader& sr, subtopic& s) {
    sr.str("name", s.name)
        .int64("size", s.size)
        .strings("searches", s.searches)
        .strings("questions", s.questions);
  });
  r.each("questions", a.questions, [](json::Reader& qr, topicQuestion& q) {
    qr.str("text", q.text).str("source", q.source);
  });
  r.each("headlines", a.headlines, [](json::Reader& hr, topicHeadline& h) {
    hr.int64("position", h.position).str("title", h.title).str("domain", h.domain);
  });
  if (!r.ok()) return std::nullopt;
  return a;
}

}  // namespace

void renderPageCheck(const output& out, const std::optional<briefPageCheck>& check) {
  if (!check) return;
  std::string b;
  appendPageCheck(b, *check);
  out.printf(std::string_view(b));
}

bool renderBrief(const output& out, std::string_view data) {
  auto decoded = decodeBrief(data);
  // An empty object decodes without error, so the status test is what refuses it.
  if (!decoded || decoded->status.empty()) return false;
  const briefAnswer& a = *decoded;

  std::string b;
  // The inserter appends to the end of b, so calls through o and direct += on b can be mixed and
  // the text keeps the order of the statements.
  auto o = std::back_inserter(b);
  fmt::format_to(o, "Content brief for {} [{}/{}]\n{}\n", base::quote(a.keyword), a.country,
                 a.language, a.headline);
  for (const auto& w : a.warnings) fmt::format_to(o, "Warning: {}\n", w);
  if (a.pageCheck) appendPageCheck(b, *a.pageCheck);

  // Printed even when there are no pages, unlike the headings of the outline, terms and questions
  // below.
  b += "\nRanking pages:\n";
  for (const auto& p : a.pages) {
    if (p.status == "read") {
      fmt::format_to(o, "{:3d}. {} - {} words\n     {}\n", p.position, p.domain, p.wordCount,
                     p.url);
    } else if (p.status == "irrelevant") {
      fmt::format_to(o, "{:3d}. {} - read, not used: {}\n     {}\n", p.position, p.domain,
                     p.reasonDetail, p.url);
    } else {
      fmt::format_to(o, "{:3d}. {} - not read: {}\n     {}\n", p.position, p.domain, p.reasonDetail,
                     p.url);
    }
  }

  if (!a.outline.empty()) {
    b += "\nSuggested outline (#n: the ranking pages each section comes from):\n";
    int n = 0;
    for (const auto& s : a.outline) {
      ++n;
      std::vector<std::string> refs;
      refs.reserve(s.evidence.size());
      // These are ranking positions, not list indexes: evidence at 1 and 10 gives "#1, #10",
      // matching the numbers under "Ranking pages".
      for (int64_t pos : s.evidence) refs.push_back(fmt::format("#{}", pos));
      // The limit includes the dots: a heading of 120 letters comes out as 97 letters and "...".
      const std::string heading = truncate(s.heading, 100);
      if (!s.note.empty()) {
        // No line break is written yet, because the references may still follow the note on the
        // same line.
        fmt::format_to(o, "{:3d}. {}\n     {}", n, heading, truncate(s.note, 160));
        if (!refs.empty()) fmt::format_to(o, " ({})", base::join(refs, ", "));
        b += '\n';
      } else {
        fmt::format_to(o, "{:3d}. {} ({} sites: {})\n", n, heading, s.sources,
                       base::join(refs, ", "));
      }
    }
  }

  if (!a.commonTerms.empty()) {
    std::vector<std::string> terms;
    terms.reserve(a.commonTerms.size());
    for (const auto& t : a.commonTerms) terms.push_back(fmt::format("{} ({})", t.term, t.sources));
    fmt::format_to(o, "\nCommon terms (sites): {}\n", base::join(terms, ", "));
  }

  if (!a.questions.empty()) {
    b += "\nQuestions:\n";
    for (const auto& q : a.questions) {
      std::string source = q.source;
      // Works on a copy because the answer is const here; "people_also_ask" becomes "people also
      // ask".
      std::replace(source.begin(), source.end(), '_', ' ');
      // The empty case has to come first, since the branches below read the value.
      if (!q.coveredByPages) {
        fmt::format_to(o, "  - {} [{}]\n", q.question, source);
      } else if (*q.coveredByPages != 0) {
        fmt::format_to(o, "  - {} [{}; covered by {} ranking page(s)]\n", q.question, source,
                       *q.coveredByPages);
      } else {
        fmt::format_to(o, "  - {} [{}; no ranking page covers it]\n", q.question, source);
      }
    }
  }

  b += "\nUse --json for the full brief: evidence for every heading, term and question, and the "
       "project document.\n";
  out.printf(std::string_view(b));
  return true;
}

// Refuses an undecodable answer or an empty status before printing, as renderBrief does. Sections
// without entries lose their heading too, so a thin answer can shrink to the title and headline
// lines.
bool renderTopics(const output& out, std::string_view data) {
  auto decoded = decodeTopics(data);
  if (!decoded || decoded->status.empty()) return false;
  const topicAnswer& a = *decoded;

  std::string b;
  auto o = std::back_inserter(b);
  fmt::format_to(o, "Topic research for {} [{}/{}]\n{}\n", base::quote(a.topic), a.country,
                 a.language, a.headline);
  for (const auto& w : a.warnings) fmt::format_to(o, "Warning: {}\n", w);

  if (!a.subtopics.empty()) {
    b += "\nSubtopics (Google autocomplete, in Google's order; not search volume):\n";
    for (const auto& s : a.subtopics) {
      fmt::format_to(o, "- {} ({})\n", s.name, s.size);
      for (const auto& q : s.searches) fmt::format_to(o, "    {}\n", q);
      for (const auto& q : s.questions) fmt::format_to(o, "    ? {}\n", q);
    }
  }
  if (!a.otherSearches.empty()) {
    fmt::format_to(o, "\nOther searches: {}\n", base::join(a.otherSearches, "; "));
  }
  if (!a.questions.empty()) {
    b += "\nQuestions:\n";
    for (const auto& q : a.questions) {
      // The match is exact: another spelling, or no source at all, is shown as autocomplete.
      fmt::format_to(o, "- {} ({})\n", q.text,
                     q.source == "people_also_ask" ? "People also ask" : "autocomplete");
    }
  }
  if (!a.headlines.empty()) {
    b += "\nHeadlines that rank (Google top 10):\n";
    for (const auto& h : a.headlines) {
      fmt::format_to(o, "{:3d}. {} - {}\n", h.position, h.title, h.domain);
    }
  }
  if (!a.relatedSearches.empty()) {
    fmt::format_to(o, "\nRelated searches: {}\n", base::join(a.relatedSearches, "; "));
  }
  out.printf(std::string_view(b));
  return true;
}

}  // namespace tessolvane
