// The tool catalogue a credential sees through this program: every command that reads it (the
// sign-in check, tools, engines, doctor, init) leaves out the same tools.
#pragma once

#include <vector>

#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace mcpclient {
class Client;
struct Tool;
}  // namespace mcpclient

namespace tessolvane {

// Whether the tool belongs to the separate "qiv_" product line, which the program never shows.
bool hiddenTool(const mcpclient::Tool& t);

// The catalogue of the credential without the hidden tools.
base::Result<std::vector<mcpclient::Tool>> listCLITools(const base::Context& ctx,
                                                        mcpclient::Client& client);

}  // namespace tessolvane
