// The text forms of the answers of the page and URL commands (scrape and page, metadata and
// extract, fetch, probe, aeo-readiness). Each returns false, printing nothing, when it cannot
// read the answer.
#pragma once

#include <string_view>

#include "cmd/tessolvane/cli/output.hpp"

namespace tessolvane {

bool renderPage(const output& out, std::string_view data);       // web_scrape
bool renderExtract(const output& out, std::string_view data);    // html_metadata_extractor
bool renderFetch(const output& out, std::string_view data);      // url_fetch
bool renderProbe(const output& out, std::string_view data);      // url_probe
bool renderReadiness(const output& out, std::string_view data);  // aeo_readiness_check

}  // namespace tessolvane
