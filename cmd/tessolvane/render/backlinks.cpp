/*
 * Turns the backlink tool's JSON answer into a terminal report, or prints the disavow file it
 * carries. Both public functions first decode the whole answer into backlinkAnswer and return
 * false, with nothing printed, when that fails or there are no results. renderBacklinks then walks
 * kViews in its fixed order and prints a title, a section and closing lines for each view the
 * answer holds. The profile and the audit belong to the answer and not to a view, so the summary
 * and audit sections take them from there.
 */
#include "cmd/tessolvane/render/backlinks.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/cli/terminal_safe.hpp"
#include "cmd/tessolvane/render/report_lines.hpp"
#include "packages/base/timefmt.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

// ---- the answer ----------------------------------------------------------------------------

using count = std::optional<int64_t>;

// The figures are optional so that one the service left out stays distinct from a measured zero.
struct backlinkSummary {
  count backlinks, referringDomains, referringPages, rank, backlinksSpam, targetSpam,
      brokenBacklinks, brokenPages;
};

struct historyRow {
  std::string month;
  count backlinks, domains, newBacklinks, lostBacklinks, newDomains, lostDomains;
};

// dofollow has three states: true, false and not reported.
struct linkRow {
  std::string sourceURL, targetURL, linkType;
  std::optional<std::string> anchor, firstSeen, lastSeen;
  std::optional<bool> dofollow;
  count domainRank, spamScore;
};

// Serves both the referring domains view and the link gap; referringPages is printed just for the
// gap.
struct domainRow {
  std::string domain;
  count rank, backlinks, referringPages, spamScore;
  std::optional<std::string> firstSeen;
};

struct anchorRow {
  std::optional<std::string> anchor;
  count backlinks, referringDomains, rank, spamScore;
};

struct pageRow {
  std::string url;
  count backlinks, referringDomains, rank;
};

// One type for every view: a view fills the members its answer holds and leaves the others empty.
// Which list gets printed is decided later from the view's name, in renderSection and listSize.
struct viewResult : viewFrame {
  std::string compareTo, qualityNote;
  std::optional<backlinkSummary> summary;
  std::vector<historyRow> history;
  std::vector<linkRow> links;
  std::vector<domainRow> referringDomains;
  std::vector<anchorRow> anchors;
  std::vector<pageRow> pages;
};

// One line of a breakdown; the label is a link type, an address ending or a country, depending on
// the table.
struct shareRow {
  std::string label;
  count links;
  std::optional<double> pct;
};

// The tables are optional vectors, so "not in the answer" differs from "there but without rows".
// The countries line depends on that difference: it is printed even when there are no rows.
struct backlinkProfile {
  count sponsored, ugc, referringIPs, referringSubnets;
  std::optional<std::vector<shareRow>> linkTypes;
  std::optional<std::vector<shareRow>> tlds;
  count otherTLDs;
  std::optional<std::vector<shareRow>> countries;
  count noCountry;
  std::optional<double> noCountryPct;
  std::string countriesBasis, note;
};

struct auditReason {
  std::string text;
};

// toxicScore is a plain number and shows as 0 when the service leaves it out, while the optional
// figures stay unset.
struct auditSite {
  std::string domain, level, decision;
  int64_t toxicScore = 0;
  count spamScore, siteStrength, links;
  std::optional<std::string> firstSeen, anchor;
  bool inDisavowFile = false;
  std::vector<std::string> reasons;
};

// The counts and the decisions are the service's own totals, not tallies of sites, so they may be
// larger than the list.
struct backlinkAudit {
  int64_t sitesChecked = 0, toxic = 0, review = 0, fine = 0;
  std::string coverage, disavowFile, note;
  std::vector<auditSite> sites;
  int64_t disavow = 0, keep = 0, disavowElsewhere = 0, disavowSites = 0;
  bool decisionsUnavailable = false;
};

// Views are kept as pairs of name and result, and findView fetches one by name.
struct backlinkAnswer : answerFrame {
  std::string target, countsNote, countsHistoryNote, historyCheckNote, lastTotalsNote;
  std::optional<backlinkProfile> profile;
  std::optional<backlinkAudit> audit;
  std::vector<std::pair<std::string, viewResult>> results;
  std::string provider;
};

// ---- decoding ------------------------------------------------------------------------------

void readViewResult(json::Reader& r, viewResult& v) {
  // The frame carries what views have in common, such as status, total and message. When it cannot
  // be read, the rest of the view is skipped.
  if (!readViewFrame(r, v)) return;
  r.object("request", [&](json::Reader& q) { q.str("compare_to", v.compareTo); });
  r.object("quality_filter", [&](json::Reader& q) { q.str("note", v.qualityNote); });
  // Filled as a local and stored once the object proves to be there, so v.summary stays empty for
  // views without one.
  backlinkSummary s;
  if (r.object("summary", [&](json::Reader& sr) {
        sr.int64("backlinks", s.backlinks);
        sr.int64("referring_domains", s.referringDomains);
        sr.int64("referring_pages", s.referringPages);
        sr.int64("rank", s.rank);
        sr.int64("backlinks_spam_score", s.backlinksSpam);
        sr.int64("target_spam_score", s.targetSpam);
        sr.int64("broken_backlinks", s.brokenBacklinks);
        sr.int64("broken_pages", s.brokenPages);
      }))
    v.summary = s;
  // The lists from here on are tried whatever the view is, with no look at its name.
  r.each("history", [&](json::Reader& h) {
    historyRow row;
    h.str("month", row.month);
    h.int64("backlinks", row.backlinks);
    h.int64("referring_domains", row.domains);
    h.int64("new_backlinks", row.newBacklinks);
    h.int64("lost_backlinks", row.lostBacklinks);
    h.int64("new_referring_domains", row.newDomains);
    h.int64("lost_referring_domains", row.lostDomains);
    v.history.push_back(std::move(row));
  });
  r.each("links", [&](json::Reader& l) {
    linkRow row;
    l.str("source_url", row.sourceURL)
        .str("target_url", row.targetURL)
        .str("link_type", row.linkType);
    l.str("anchor", row.anchor);
    l.boolean("dofollow", row.dofollow);
    l.int64("domain_rank", row.domainRank);
    l.int64("spam_score", row.spamScore);
    l.str("first_seen", row.firstSeen);
    l.str("last_seen", row.lastSeen);
    v.links.push_back(std::move(row));
  });
  r.each("referring_domains", [&](json::Reader& d) {
    domainRow row;
    d.str("domain", row.domain);
    d.int64("rank", row.rank);
    d.int64("backlinks", row.backlinks);
    d.int64("referring_pages", row.referringPages);
    d.int64("spam_score", row.spamScore);
    d.str("first_seen", row.firstSeen);
    v.referringDomains.push_back(std::move(row));
  });
  r.each("anchors", [&](json::Reader& a) {
    anchorRow row;
    a.str("anchor", row.anchor);
    a.int64("backlinks", row.backlinks);
    a.int64("referring_domains", row.referringDomains);
    a.int64("rank", row.rank);
    a.int64("spam_score", row.spamScore);
    v.anchors.push_back(std::move(row));
  });
  r.each("pages", [&](json::Reader& p) {
    pageRow row;
    p.str("url", row.url);
    p.int64("backlinks", row.backlinks);
    p.int64("referring_domains", row.referringDomains);
    p.int64("rank", row.rank);
    v.pages.push_back(std::move(row));
  });
}

// The "rows" of a share table ({"rows": [...]}), read with `labelKey` as the label.
std::vector<shareRow> readShares(json::Reader& r, std::string_view labelKey) {
  // An object without rows gives an empty vector, which the caller stores as a table that is
  // present but empty.
  std::vector<shareRow> rows;
  r.each("rows", [&](json::Reader& s) {
    shareRow row;
    s.str(labelKey, row.label);
    s.int64("links", row.links);
    s.number("pct", row.pct);
    rows.push_back(std::move(row));
  });
  return rows;
}

void readProfile(json::Reader& r, backlinkProfile& p) {
  r.object("links", [&](json::Reader& l) {
    // The totals and follow shares are read for their types only; the report shows neither.
    std::optional<int64_t> total, followed, nofollow;
    std::optional<double> nofollowPct;
    l.int64("total", total)
        .int64("followed", followed)
        .int64("nofollow", nofollow)
        .number("nofollow_pct", nofollowPct);
    l.int64("sponsored", p.sponsored);
    l.int64("ugc", p.ugc);
  });
  r.int64("referring_ips", p.referringIPs);
  r.int64("referring_subnets", p.referringSubnets);
  // The assignment sits inside the callback, so linkTypes stays unset when the answer has no such
  // object. The two tables below work the same way.
  r.object("link_types", [&](json::Reader& s) { p.linkTypes = readShares(s, "label"); });
  r.object("tlds", [&](json::Reader& s) {
    p.tlds = readShares(s, "ending");
    s.int64("other", p.otherTLDs);
  });
  r.object("countries", [&](json::Reader& s) {
    p.countries = readShares(s, "country");
    s.int64("no_country", p.noCountry);
    s.number("no_country_pct", p.noCountryPct);
    s.str("basis", p.countriesBasis);
  });
  r.str("note", p.note);
}

void readAudit(json::Reader& r, backlinkAudit& a) {
  r.int64("sites_checked", a.sitesChecked).str("coverage", a.coverage);
  // Members that are absent keep the zeros they were given in backlinkAudit.
  r.object("counts", [&](json::Reader& c) {
    c.int64("toxic", a.toxic).int64("review", a.review).int64("fine", a.fine);
  });
  r.each("sites", [&](json::Reader& s) {
    auditSite site;
    s.str("domain", site.domain)
        .int64("toxic_score", site.toxicScore)
        .str("level", site.level)
        .str("decision", site.decision)
        .boolean("in_disavow_file", site.inDisavowFile);
    s.int64("spam_score", site.spamScore);
    s.int64("site_strength", site.siteStrength);
    s.int64("links", site.links);
    s.str("first_seen", site.firstSeen);
    s.str("anchor", site.anchor);
    // Of each reason just its text is kept; an entry without one adds an empty line to the list.
    s.each("reasons", [&](json::Reader& rr) {
      std::string text;
      rr.str("text", text);
      site.reasons.push_back(std::move(text));
    });
    a.sites.push_back(std::move(site));
  });
  r.object("decisions", [&](json::Reader& d) {
    // "disavow" and "disavow_elsewhere" are kept apart here and added together when the report is
    // printed.
    d.int64("disavow", a.disavow)
        .int64("keep", a.keep)
        .int64("disavow_elsewhere", a.disavowElsewhere);
  });
  r.boolean("decisions_unavailable", a.decisionsUnavailable)
      .int64("disavow_sites", a.disavowSites)
      .str("disavow_file", a.disavowFile)
      .str("note", a.note);
}

std::optional<backlinkAnswer> decodeBacklinks(std::string_view data) {
  auto doc = json::parse(data);
  if (!doc.ok()) return std::nullopt;
  // The reader works on the value inside doc, so doc must stay alive until the last read.
  const json::Value& root = *doc;
  backlinkAnswer a;
  json::Reader r(root);
  r.str("target", a.target).str("provider", a.provider);
  r.object("counts", [&](json::Reader& c) {
    c.str("note", a.countsNote).str("history_note", a.countsHistoryNote);
  });
  r.object("history_check", [&](json::Reader& c) { c.str("history_note", a.historyCheckNote); });
  r.object("last_totals", [&](json::Reader& c) { c.str("note", a.lastTotalsNote); });
  // This form of object takes the optional itself, so no local is needed as it is for the audit.
  r.object("profile", a.profile, readProfile);
  // Moved into the answer when the object is there; both renderers take an unset audit to mean
  // that no audit came with the answer.
  backlinkAudit audit;
  if (r.object("audit", [&](json::Reader& p) { readAudit(p, audit); })) a.audit = std::move(audit);
  // The views come last, and a false result discards the whole answer, including the members read
  // above.
  if (!readAnswerViews(r, a, a.results, readViewResult)) return std::nullopt;
  return a;
}

// ---- cells ---------------------------------------------------------------------------------

std::string textOrDash(const std::optional<std::string>& s) {
  // Empty text is shown like absent text, so a link without anchor text prints "-" and not a gap.
  return s && !s->empty() ? terminalSafe(*s) : "-";
}

// ---- sections ------------------------------------------------------------------------------

void renderBacklinkProfile(const output& out, const std::optional<backlinkProfile>& profile) {
  // Without a profile not even the heading is printed.
  if (!profile) return;
  const backlinkProfile& p = *profile;
  out.printf("\n  Profile\n");
  if (!p.note.empty()) out.printf("  {}\n", terminalSafe(p.note));
  // Uses the widths of renderSummary, 35 and 12, so the profile lines up with the figures printed
  // above it.
  auto line = [&](std::string_view label, count value) {
    out.printf("  {} {}\n", base::padRight(label, 35), base::padLeft(linkCount(value), 12));
  };
  line("Sponsored (paid) links", p.sponsored);
  line("User-content (ugc) links", p.ugc);
  line("Referring IPs", p.referringIPs);
  line("Referring subnets", p.referringSubnets);
  // Each entry brings its own leading space and closing semicolon, so entries join without a
  // separator and the titles below end right at the colon.
  auto shares = [&](const std::vector<shareRow>& rows) {
    std::string text;
    for (const shareRow& s : rows) {
      text +=
          fmt::format(" {} {} ({});", terminalSafe(s.label), linkCount(s.links), pctText(s.pct));
    }
    return text;
  };
  if (p.linkTypes && !p.linkTypes->empty()) {
    out.printf("  Link types:{}\n", shares(*p.linkTypes));
  }
  if (p.tlds && !p.tlds->empty()) {
    // The remainder has the shape of a share entry but no percentage, and is left out when the
    // service gives none.
    std::string other = p.otherTLDs ? fmt::format(" other {};", linkCount(p.otherTLDs)) : "";
    out.printf("  Address endings:{}{}\n", shares(*p.tlds), other);
  }
  // Unlike the two tables above, an empty one still prints, because the count of links with no
  // country says something on its own.
  if (p.countries) {
    out.printf("  Countries:{} no country {} ({})\n", shares(*p.countries), linkCount(p.noCountry),
               pctText(p.noCountryPct));
    if (!p.countriesBasis.empty()) out.printf("  {}\n", terminalSafe(p.countriesBasis));
  }
}

// An unknown level gives an empty cell, and the padding in the row keeps the columns in place.
std::string levelLabel(std::string_view level) {
  if (level == "toxic") return "Toxic";
  if (level == "review") return "Review";
  if (level == "fine") return "Fine";
  return "";
}

// Anything but the two known decisions, including an empty one, counts as no choice made.
std::string choiceLabel(std::string_view decision) {
  if (decision == "keep") return "Keep";
  if (decision == "disavow") return "Disavow";
  return "-";
}

void renderBacklinkAudit(const output& out, const std::optional<backlinkAudit>& audit) {
  // This is for an answer with no audit at all. An audit with zero sites goes on and prints its
  // totals, the table head and the closing lines.
  if (!audit) {
    out.printf("  The audit list holds no linking sites.\n");
    return;
  }
  const backlinkAudit& a = *audit;
  out.printf("  Toxic {} · Review {} · Fine {} ({} sites checked)\n", a.toxic, a.review, a.fine,
             a.sitesChecked);
  if (!a.coverage.empty()) out.printf("  {}\n", terminalSafe(a.coverage));
  // The head and the data rows go through the same lambda, so a changed width moves both. The site
  // comes last and is not padded, since it may be of any length.
  auto row = [&](std::string_view score, std::string_view level, std::string_view spam,
                 std::string_view strength, std::string_view links, std::string_view first,
                 std::string_view choice, std::string_view site) {
    out.printf("  {} {} {} {} {} {} {} {}\n", base::padRight(score, 5), base::padRight(level, 6),
               base::padRight(spam, 5), base::padRight(strength, 8), base::padLeft(links, 8),
               base::padRight(first, 10), base::padRight(choice, 8), site);
  };
  row("Score", "Level", "Spam", "Strength", "Links", "First seen", "Choice", "Site [link text]");
  // The limit counts sites and not lines: the reasons printed under a site do not use it up.
  for (size_t i = 0; i < a.sites.size() && i < kRowLimit; ++i) {
    const auditSite& s = a.sites[i];
    row(std::to_string(s.toxicScore), levelLabel(s.level), linkCount(s.spamScore),
        linkCount(s.siteStrength), linkCount(s.links), linkDay(s.firstSeen),
        choiceLabel(s.decision),
        fmt::format("{} [{}]", terminalSafe(s.domain), textOrDash(s.anchor)));
    for (const std::string& reason : s.reasons) out.printf("        - {}\n", terminalSafe(reason));
  }
  // Gets the full number of sites, not the number printed, so it can tell how many were held back.
  moreRows(out, a.sites.size(), "sites");
  // Tested before the count, so choices that could not be read are never reported as an empty
  // file.
  if (a.decisionsUnavailable) {
    out.printf(
        "  No disavow file: your saved Disavow and Keep choices could not be read just now; try "
        "again in a minute.\n");
  } else if (a.disavowSites != 0) {
    // With disavow 5, disavow_elsewhere 2, keep 3 and disavow_sites 9 the line says 9 sites, 7
    // marked Disavow and 3 marked Keep left out. The numbers need not add up, as toxic sites can
    // be in the file without being marked.
    out.printf(
        "  Disavow file: {} sites ({} marked Disavow, {} marked Keep left out); print it with "
        "--disavow.\n",
        a.disavowSites, a.disavow + a.disavowElsewhere, a.keep);
  } else {
    out.printf("  Disavow file: no site is in it (no toxic site, none marked Disavow).\n");
  }
  if (!a.note.empty()) out.printf("  {}\n", terminalSafe(a.note));
}

// The profile is printed even when the view has no summary object, because it comes from the
// answer; the counts note goes with the figures and is dropped with them.
void renderSummary(const output& out, const backlinkAnswer& a, const viewResult& v) {
  if (v.summary) {
    const backlinkSummary& s = *v.summary;
    const std::pair<std::string_view, count> lines[] = {
        {"Backlinks", s.backlinks},
        {"Referring domains", s.referringDomains},
        {"Referring pages", s.referringPages},
        {"Site strength (0-100)", s.rank},
        {"Spam score of linking sites (0-100)", s.backlinksSpam},
        {"Spam score of this site (0-100)", s.targetSpam},
        {"Broken backlinks", s.brokenBacklinks},
        {"Broken pages", s.brokenPages},
    };
    for (const auto& [label, value] : lines) {
      out.printf("  {} {}\n", base::padRight(label, 35), base::padLeft(linkCount(value), 12));
    }
    if (!a.countsNote.empty()) out.printf("  {}\n", terminalSafe(a.countsNote));
  }
  renderBacklinkProfile(out, a.profile);
}

// Prints every month without a row limit. listSize returns 0 for this view to match, so adding a
// limit here means changing it there as well.
void renderHistory(const output& out, const backlinkAnswer& a, const viewResult& v) {
  auto row = [&](std::string_view month, std::string_view backlinks, std::string_view domains,
                 std::string_view fresh, std::string_view lost, std::string_view newDomains,
                 std::string_view lostDomains) {
    out.printf("  {} {} {} {} {} {} {}\n", base::padRight(month, 8), base::padLeft(backlinks, 12),
               base::padLeft(domains, 10), base::padLeft(fresh, 8), base::padLeft(lost, 8),
               base::padLeft(newDomains, 10), base::padLeft(lostDomains, 10));
  };
  row("Month", "Backlinks", "Domains", "New", "Lost", "New dom.", "Lost dom.");
  for (const historyRow& h : v.history) {
    row(terminalSafe(h.month), linkCount(h.backlinks), linkCount(h.domains),
        linkCount(h.newBacklinks), linkCount(h.lostBacklinks), linkCount(h.newDomains),
        linkCount(h.lostDomains));
  }
  // At most one note is printed, and the one from the counts wins over the one from the history
  // check.
  if (!a.countsHistoryNote.empty()) {
    out.printf("  {}\n", terminalSafe(a.countsHistoryNote));
  } else if (!a.historyCheckNote.empty()) {
    out.printf("  {}\n", terminalSafe(a.historyCheckNote));
  }
}

void renderLinks(const output& out, const viewResult& v) {
  out.printf("  {} {} {} {} {} {}\n", base::padRight("Site strength", 13),
             base::padRight("Spam", 5), base::padRight("Follow", 9),
             base::padRight("First seen", 10), base::padRight("Last seen", 10),
             "Source → target [anchor]");
  for (size_t i = 0; i < v.links.size() && i < kRowLimit; ++i) {
    const linkRow& l = v.links[i];
    // An unreported follow state prints "-" and is not taken for nofollow.
    std::string follow = !l.dofollow ? "-" : (*l.dofollow ? "dofollow" : "nofollow");
    // The brackets hold the link type and then the anchor: a link of type "text" without an anchor
    // ends in "[text -]".
    out.printf("  {} {} {} {} {} {} → {} [{} {}]\n", base::padRight(linkCount(l.domainRank), 13),
               base::padRight(linkCount(l.spamScore), 5), base::padRight(follow, 9),
               base::padRight(linkDay(l.firstSeen), 10), base::padRight(linkDay(l.lastSeen), 10),
               terminalSafe(l.sourceURL), terminalSafe(l.targetURL), terminalSafe(l.linkType),
               textOrDash(l.anchor));
  }
}

// The rank figure has a different title in each section: "Link value" here and for anchors, "Page
// strength" for pages, "Site strength (0-100)" in the summary.
void renderReferringDomains(const output& out, const viewResult& v) {
  auto row = [&](std::string_view value, std::string_view spam, std::string_view backlinks,
                 std::string_view first, std::string_view domain) {
    out.printf("  {} {} {} {} {}\n", base::padRight(value, 15), base::padRight(spam, 5),
               base::padLeft(backlinks, 10), base::padRight(first, 10), domain);
  };
  row("Link value", "Spam", "Backlinks", "First seen", "Domain");
  for (size_t i = 0; i < v.referringDomains.size() && i < kRowLimit; ++i) {
    const domainRow& d = v.referringDomains[i];
    row(linkCount(d.rank), linkCount(d.spamScore), linkCount(d.backlinks), linkDay(d.firstSeen),
        terminalSafe(d.domain));
  }
}

// Figures meant for comparison are padded on the left, so their digits line up; scores and ranks
// are padded on the right.
void renderAnchors(const output& out, const viewResult& v) {
  auto row = [&](std::string_view backlinks, std::string_view domains, std::string_view value,
                 std::string_view spam, std::string_view anchor) {
    out.printf("  {} {} {} {} {}\n", base::padLeft(backlinks, 10), base::padLeft(domains, 8),
               base::padRight(value, 15), base::padRight(spam, 5), anchor);
  };
  row("Backlinks", "Domains", "Link value", "Spam", "Anchor");
  for (size_t i = 0; i < v.anchors.size() && i < kRowLimit; ++i) {
    const anchorRow& a = v.anchors[i];
    row(linkCount(a.backlinks), linkCount(a.referringDomains), linkCount(a.rank),
        linkCount(a.spamScore), textOrDash(a.anchor));
  }
}

// The address stands last and unpadded, so a long one cannot push the other columns out of line.
void renderPages(const output& out, const viewResult& v) {
  auto row = [&](std::string_view backlinks, std::string_view domains, std::string_view strength,
                 std::string_view page) {
    out.printf("  {} {} {} {}\n", base::padLeft(backlinks, 10), base::padLeft(domains, 8),
               base::padRight(strength, 13), page);
  };
  row("Backlinks", "Domains", "Page strength", "Page");
  for (size_t i = 0; i < v.pages.size() && i < kRowLimit; ++i) {
    const pageRow& p = v.pages[i];
    row(linkCount(p.backlinks), linkCount(p.referringDomains), linkCount(p.rank),
        terminalSafe(p.url));
  }
}

// Reads the same list as the referring domains view. There the rows are the target's own linking
// domains, here those of the compared site that the target lacks, hence the sentence naming both.
void renderLinkGap(const output& out, const backlinkAnswer& a, const viewResult& v) {
  out.printf("  Domains linking to {} but not to {}:\n", terminalSafe(a.target),
             terminalSafe(v.compareTo));
  // The note is decoded for whichever view carries it but shown in this section alone.
  if (!v.qualityNote.empty()) out.printf("  {}\n", terminalSafe(v.qualityNote));
  auto row = [&](std::string_view value, std::string_view spam, std::string_view backlinks,
                 std::string_view pages, std::string_view first, std::string_view domain) {
    out.printf("  {} {} {} {} {} {}\n", base::padRight(value, 15), base::padRight(spam, 5),
               base::padLeft(backlinks, 10), base::padLeft(pages, 8), base::padRight(first, 10),
               domain);
  };
  row("Link value", "Spam", "Backlinks", "Pages", "First seen", "Domain");
  for (size_t i = 0; i < v.referringDomains.size() && i < kRowLimit; ++i) {
    const domainRow& d = v.referringDomains[i];
    row(linkCount(d.rank), linkCount(d.spamScore), linkCount(d.backlinks),
        linkCount(d.referringPages), linkDay(d.firstSeen), terminalSafe(d.domain));
  }
}

// ---- the frame -----------------------------------------------------------------------------

constexpr viewTitle kViews[] = {
    {"summary", "Summary"},       {"history", "Monthly history since 2019"},
    {"backlinks", "Backlinks"},   {"referring_domains", "Referring domains"},
    {"anchors", "Anchors"},       {"pages", "Top pages"},
    {"link_gap", "Backlink gap"}, {"audit", "Backlink audit"},
};

// The rows of the view's list, for the "more rows" line (0 for views without one).
size_t listSize(std::string_view view, const viewResult& v) {
  if (view == "backlinks") return v.links.size();
  // The link gap keeps its rows in referringDomains too, so both names lead to one list.
  if (view == "referring_domains" || view == "link_gap") return v.referringDomains.size();
  if (view == "anchors") return v.anchors.size();
  if (view == "pages") return v.pages.size();
  // The audit ends up here although it has rows: renderBacklinkAudit prints its own "more" line,
  // and a size from here would add a second one.
  return 0;
}

// Closes a measured view in a fixed order: rows held back, size of the index, update time, then
// the message about a partial result.
void tailLines(const output& out, std::string_view view, const viewResult& v) {
  moreRows(out, listSize(view, v));
  // The total counts index rows behind a list, so it is left out for the two views of figures and
  // for the audit, which states its own number of sites checked.
  if (v.total && view != "summary" && view != "history" && view != "audit") {
    out.printf("  {} rows in the index for this tab.\n", linkCount(v.total));
  }
  printUpdated(out, v);
  printPartialMessage(out, v);
}

// The names exclude each other, so at most one section runs. A view added to kViews needs a line
// here, or it prints a title and closing lines with nothing between; if it has a list, listSize
// needs it too.
void renderSection(const output& out, const backlinkAnswer& a, std::string_view view,
                   const viewResult& v) {
  if (view == "summary") renderSummary(out, a, v);
  if (view == "history") renderHistory(out, a, v);
  if (view == "backlinks") renderLinks(out, v);
  if (view == "referring_domains") renderReferringDomains(out, v);
  if (view == "anchors") renderAnchors(out, v);
  if (view == "pages") renderPages(out, v);
  if (view == "link_gap") renderLinkGap(out, a, v);
  // The audit's rows come from the answer; v gives this view its status and closing lines.
  if (view == "audit") renderBacklinkAudit(out, a.audit);
}

}  // namespace

bool renderBacklinks(const output& out, std::string_view data) {
  auto answer = decodeBacklinks(data);
  // Returns before the first print, so a false result leaves no half-written report behind.
  if (!answer || !answer->hasResults) return false;
  const backlinkAnswer& a = *answer;

  printSiteCheck(out, a.site);
  // The order is that of kViews, not of the answer, and a view whose name is not in kViews is
  // passed over.
  for (const viewTitle& t : kViews) {
    const viewResult* v = findView(a, t.view);
    if (v == nullptr) continue;
    out.printf("\n{} — {}\n", terminalSafe(a.target), t.title);
    // Three outcomes: NO_DATA means the index was asked and holds nothing, MEASURED has figures to
    // show, and any other status is reported as not measured.
    if (v->status == "NO_DATA") {
      out.printf("  The index has no links to this target.\n");
    } else if (v->status == "MEASURED") {
      renderSection(out, a, t.view, *v);
      tailLines(out, t.view, *v);
    } else {
      printNotMeasured(out, *v);
      // When the summary could not be measured, the note about the last known totals stands in for
      // its figures.
      if (t.view == "summary" && !a.lastTotalsNote.empty()) {
        out.printf("  {}\n", terminalSafe(a.lastTotalsNote));
      }
    }
  }

  printAnswerFooter(out, a,
                    fmt::format("{} index sample", a.provider.empty() ? "DataForSEO Backlinks"
                                                                      : terminalSafe(a.provider)));
  return true;
}

// A true result means the answer was understood, not that a file was printed. The caller has to
// look at missing as well: it is set when no file can be given, and left alone when the file was
// printed or is simply empty.
bool renderDisavowFile(const output& out, std::string_view data, std::string& missing) {
  auto answer = decodeBacklinks(data);
  if (!answer || !answer->hasResults) return false;
  const backlinkAnswer& a = *answer;
  if (a.audit) {
    // Checked before the file text, so choices that could not be read end as a reason in missing
    // even if some text came along.
    if (a.audit->decisionsUnavailable) {
      missing =
          "No disavow file: your saved Disavow and Keep choices could not be read just now; try "
          "again in a minute.";
    } else if (!a.audit->disavowFile.empty()) {
      // No title, site check or footer is printed around the text, so the output holds the file
      // alone.
      out.printf(std::string_view(a.audit->disavowFile));
    } else {
      // An empty file is a valid result: it is told through info and missing stays untouched.
      out.info("No disavow file: no site is in it (no toxic site, none marked Disavow).\n");
    }
    return true;
  }
  // The fallback reason, used when the answer has no audit view or that view carries no message.
  std::string why = "the audit list is not stored yet";
  if (const viewResult* v = findView(a, "audit"); v != nullptr && !v->message.empty()) {
    why = terminalSafe(v->message);
  }
  missing = "No disavow file: " + sentence(why);
  return true;
}

}  // namespace tessolvane
