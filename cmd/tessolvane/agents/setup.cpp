// The setup group: its entry, then the entries of its subcommands.
#include "cmd/tessolvane/agents/setup.hpp"

#include "cmd/tessolvane/agents/setup_mcp.hpp"
#include "cmd/tessolvane/agents/setup_skills.hpp"

namespace tessolvane {

namespace {

// Has no run function, only the group mark and the help text. The names listed in the help are
// written by hand, so a new subcommand needs a line here besides its entry in setupCommands.
command setupGroupEntry() {
  return command{
      .name = "setup",
      .summary = "Set up coding agents: install the skill or register the MCP server",
      .usage = "tessolvane setup <skills|mcp> [--agent codex|claude-code|cursor|agents|all]",
      .help = R"(Set up Tessolvane for the coding agents on this machine.

Subcommands:
  skills    install the Tessolvane skill for Codex, Claude Code, Cursor and ~/.agents/skills
  mcp       register the Tessolvane MCP server with Codex, Claude Code or Cursor

tessolvane init signs in and runs setup skills (and setup mcp with --mcp) in one step.)",
      .examples{"tessolvane setup skills", "tessolvane setup mcp --agent codex"},
      .group = true,
  };
}

}  // namespace

// Builds fresh entries on each call; the group entry stays ahead of its subcommands.
std::vector<command> setupCommands() {
  return {setupGroupEntry(), setupSkillsCommand(), setupMCPCommand()};
}

}  // namespace tessolvane
