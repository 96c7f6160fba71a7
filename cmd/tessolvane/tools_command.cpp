#include "cmd/tessolvane/tools_command.hpp"

#include "packages/mcpclient/client.hpp"

namespace tessolvane {

base::Result<std::vector<mcpclient::Tool>> listCLITools(const base::Context& ctx,
                                                        mcpclient::Client& client) {
  auto tools = client.ListTools(ctx);
  if (!tools.ok()) return tools.error();
  // The match is case-sensitive and at the start only: "qiv_a" is dropped, "my_qiv_a" stays. A
  // failed listing has already returned its error above.
  std::erase_if(*tools, [](const mcpclient::Tool& t) { return t.Name.starts_with("qiv_"); });
  return std::move(*tools);
}

}  // namespace tessolvane
