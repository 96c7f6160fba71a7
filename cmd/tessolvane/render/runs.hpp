// The text forms of the saved-run answers: the list of a tool's kept runs and the deletion of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessolvane {

class output;

// scraper_run_list: the room line, one line per run and the next page's command.
bool renderRunsList(const output& out, std::string_view data);
// scraper_run_delete: the confirmation of a deletion.
bool renderRunDeleted(const output& out, std::string_view data);

// A run's "credit_cost" in whole credits, as a run's own report shows it: halves away from zero
// (2.5 is 3), beyond 64 bits clamped; none when it is not known or not finite.
std::optional<int64_t> wholeRunCredits(std::optional<double> cost);

// "Saved runs kept: K of L." with a warning when the room is full or nearly full.
std::string savedRunsRoomLine(int64_t kept, int64_t limit, bool full);

}  // namespace tessolvane
