// The tool catalogue as the program sees it, and the command `tools` with its diagnostics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/render/tools.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"
#include "packages/json/json.hpp"

namespace mcpclient {
class Client;
struct Tool;
}  // namespace mcpclient

namespace tessolvane {

class output;

// Reads the catalogue into the invocation unless it already holds one.
base::Error loadCatalogue(const base::Context& ctx, invocation& inv, mcpclient::Client& client);
// The catalogue entry of that exact name, or nullptr (also when no catalogue was read).
const mcpclient::Tool* findTool(const invocation& inv, std::string_view name);
// Whether the catalogue kept on the invocation has the tool with that input property.
bool toolOffers(const invocation& inv, std::string_view tool, std::string_view property);

// One tool as a JSON map: name, summary, description, input_schema, annotations.
json::Value toolDocument(const mcpclient::Tool& tool);
json::Value toJSON(const toolDiagnostics& d);

struct diagnosedTools {
  std::vector<mcpclient::Tool> tools;  // the visible ones
  toolDiagnostics diagnostics;
};
base::Result<diagnosedTools> listCLIToolsWithDiagnostics(const base::Context& ctx,
                                                         mcpclient::Client& client);

// The checks of the diagnostics read, each on the raw JSON of the answer's member.
base::Result<std::vector<mcpclient::Tool>> decodeDiagnosticTools(std::string_view raw);
base::Error validateDiagnosticCursor(std::string_view raw);
std::optional<std::string> diagnosticLabel(std::string_view text);
std::optional<toolDiagnosticCatalogue> diagnosticCatalogue(std::string_view meta,
                                                           int64_t toolCount);

// The entry of tools.
command toolsCommand();

}  // namespace tessolvane
