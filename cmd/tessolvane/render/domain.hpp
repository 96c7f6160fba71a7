// The text report of domain_overview: one section per view the answer holds, with its table, the
// lines on how fresh and complete the stored answer is, and the source and credits line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessolvane {

class output;

// Prints the report. False, with nothing printed, when the answer does not decode or has no
// "results".
bool renderDomain(const output& out, std::string_view data);

// The Move cell: "new"/"same" as they are; "up"/"down" as "%+d" of the places when known, else
// the word; "-" for anything else.
std::string moveText(const std::optional<std::string>& change, std::optional<int64_t> places);

// An RFC 3339 time as its UTC day (YYYY-MM-DD); "-" when absent or unreadable.
std::string dayOrDash(const std::optional<std::string>& text);

// A number rounded half up (0.5 added, then cut to its integer part) with grouped digits; "-"
// when absent.
std::string estimateText(std::optional<double> v);

// The move of one Google check since the check before: "up 4 since 5 Mar", "down 2 since ...",
// "same as ...", "new since ...".
std::string googleCheckMove(int64_t position, std::optional<int64_t> previous,
                            std::string_view previousAt);

// The first line of google_checks: how many searches showed the domain.
std::string googleChecksCountLine(std::optional<int64_t> total, std::optional<int64_t> onLatest);

}  // namespace tessolvane
