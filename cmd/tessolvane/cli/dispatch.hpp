// The dispatcher: one command line in, one exit code out.
#pragma once

#include <string>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/context.hpp"

namespace tessolvane {

struct env;

inline constexpr std::string_view rootUsage =
    "tessolvane <command> [arguments] [--json] [--api-key KEY] [--base-url URL] [--quiet]";

// Runs the command line (the words after the program name) against the given command table.
int run(const base::Context& ctx, const std::vector<std::string>& words, const env& e,
        const commandList& table);

// Reports a usage failure found before a run function could be called.
int reportUsage(const env& e, const std::vector<std::string>& rawWords, std::string_view usage,
                const base::Error& err);

// The words of `help`'s topic: the words that are neither flags, nor the values that flags may
// have taken as their next word (helpFlagValue), nor "--".
std::vector<std::string> positionals(const std::vector<std::string>& words);

}  // namespace tessolvane
