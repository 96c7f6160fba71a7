// The requests of `domain` and `gap`, and the stored-answer option that `backlinks` shares.
#pragma once

#include <string>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}
namespace mcpclient {
class Client;
}

namespace tessolvane {

struct invocation;

// The running credit total of a command that makes several calls: made the output's total on
// construction; on destruction its line is printed on standard error when it counted a call, and
// it is taken off the output.
class runningTotal {
 public:
  explicit runningTotal(output& out);
  ~runningTotal();
  runningTotal(const runningTotal&) = delete;
  runningTotal& operator=(const runningTotal&) = delete;

 private:
  output& out_;
};

// With --stored or --allow-older: adds "allow_older" true to `args` when the tool's input schema
// offers it (reading the catalogue into the invocation once); refuses --allow-older otherwise.
base::Error allowOlderIfOffered(const base::Context& ctx, invocation& inv,
                                mcpclient::Client& client, const std::string& tool,
                                json::Value& args);

// The entries of domain and gap.
command domainCommand();
command gapCommand();

}  // namespace tessolvane
