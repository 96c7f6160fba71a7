/*
 * Lets several calls add to one credit sum held by the output, and turns two flags into a tool
 * argument once the catalogue shows that the tool takes it.
 */
#include "cmd/tessolvane/call/data_requests.hpp"

#include <memory>

#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

runningTotal::runningTotal(output& out) : out_(out) {
  out_.credits = std::make_shared<creditSum>();
}

runningTotal::~runningTotal() {
  if (out_.credits && out_.credits->calls > 0) out_.info("{}\n", out_.credits->line());
  out_.credits = nullptr;
}

base::Error allowOlderIfOffered(const base::Context& ctx, invocation& inv,
                                mcpclient::Client& client, const std::string& tool,
                                json::Value& args) {
  const bool allowOlder = inv.boolFlag("allow-older");
  // Without either flag the catalogue is not read.
  if (!inv.boolFlag("stored") && !allowOlder) return {};
  if (base::Error err = loadCatalogue(ctx, inv, client)) return err;
  if (toolOffers(inv, tool, "allow_older")) {
    args.set("allow_older", true);
    return {};
  }
  // With --stored alone the call goes on and `args` stays as it was; an explicit --allow-older is
  // refused instead.
  if (allowOlder) {
    return usageError(
               "--allow-older: this server does not offer older kept answers for {} yet; nothing "
               "was sent or spent. Run without --allow-older",
               tool)
        .err();
  }
  return {};
}

}  // namespace tessolvane
