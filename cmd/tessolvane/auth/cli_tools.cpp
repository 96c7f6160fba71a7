/*
 * Fetches a client's tools and filters them in place by name prefix, handing a failed fetch back
 * as its error.
 */
#include "cmd/tessolvane/auth/cli_tools.hpp"

#include <utility>

#include "packages/mcpclient/client.hpp"

namespace tessolvane {

bool hiddenTool(const mcpclient::Tool& t) {
  // Case-sensitive and matched only at the start: "qiv_run" is hidden, "run_qiv_" is not.
  return t.Name.starts_with("qiv_");
}

base::Result<std::vector<mcpclient::Tool>> listCLITools(const base::Context& ctx,
                                                        mcpclient::Client& client) {
  auto tools = client.ListTools(ctx);
  if (!tools.ok()) return tools.error();
  // Runs only after a successful fetch; the remaining tools keep their order, and the list may end
  // up empty.
  std::erase_if(*tools, hiddenTool);
  return std::move(*tools);
}

}  // namespace tessolvane
