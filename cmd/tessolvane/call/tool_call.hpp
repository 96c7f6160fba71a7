// The road of one tool call: checks before anything is charged, the call with its waits and
// retry, and the presentation of the answer. Also the following of runs the service accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/credits.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/renderers.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}
namespace mcpclient {
class Client;
struct AcceptedRun;
}  // namespace mcpclient

namespace tessolvane {

// The failure for a tool the credential cannot call (or that does not exist).
failure unknownToolFailure(std::string_view tool);

// The run function of `call`.
base::Error runCall(const base::Context& ctx, invocation& inv);

// A check of the --input object, made as soon as it is read and before anything is sent.
using inputCheck = std::function<base::Error(const json::Value& input)>;

// `call` whose --input object must pass `checkInput` (called only when --input was given).
base::Error runCallChecked(const base::Context& ctx, invocation& inv, const inputCheck& checkInput);

// Runs `call` with the tool followed by the given words (they replace the invocation's words).
base::Error callWith(const base::Context& ctx, invocation& inv, const std::string& tool,
                     std::vector<std::string> words, const inputCheck& checkInput = nullptr);

// One tool call. `arguments` is the caller's map: it may gain max_credits from the credit gate;
// nothing else is written into it. `render` may be empty.
base::Error invokeTool(const base::Context& ctx, invocation& inv, mcpclient::Client& client,
                       const std::string& tool, json::Value& arguments, const renderer& render);

// Prints one answer: the JSON envelope, or the renderer (or the concise form) and the footers.
base::Error present(invocation& inv, const std::string& tool, const json::Value& shownArguments,
                    std::optional<int64_t> cost, std::optional<callBilling> billing,
                    const std::string& runID, std::string_view data, const renderer& render);

// Reports an accepted run under --no-wait, or waits for it and settles it.
base::Error followAccepted(const base::Context& ctx, invocation& inv, mcpclient::Client& client,
                           const std::string& tool, const json::Value& arguments,
                           const mcpclient::AcceptedRun& run, const renderer& render);

// The entry of call.
command callCommand();

}  // namespace tessolvane
