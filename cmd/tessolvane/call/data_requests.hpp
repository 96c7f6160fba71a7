// What the commands that buy data answers share (domain, gap and backlinks): the running credit
// total of several calls and the stored-answer option.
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

}  // namespace tessolvane
