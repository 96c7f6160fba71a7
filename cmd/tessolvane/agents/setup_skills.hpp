// The embedded skill file for coding agents and its installation (`setup skills`).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "packages/base/error.hpp"

namespace json {
class Value;
}

namespace tessolvane {

struct env;
class output;

inline constexpr std::string_view skillName = "tessolvane-cli";

// The skill document the program carries, without its marker line.
std::string_view skillText();
// Lower-case hexadecimal SHA-256.
std::string sha256Hex(std::string_view data);
// The bytes to install: the skill text with the marker line after its front matter.
std::string renderSkill();
// Whether the content holds a marker line whose hash is the hash of the rest of the content.
bool skillIsPristine(std::string_view content);
// Where an agent reads user skills: Claude Code's own folder, else ~/.agents/skills.
std::string skillsDir(const env& e, const std::string& home, std::string_view id);

// One skills folder and what happened to its SKILL.md.
struct skillTarget {
  std::vector<std::string> agents;  // the ids sharing the folder, or "custom" for --dir
  std::string skillsDir;
  std::string path;
  std::string status;  // created, unchanged, updated, kept, replaced, failed
  std::string note;    // why it was kept, or the error of a failed target
};
json::Value skillTargetJSON(const skillTarget& t);

struct skillInstall {
  std::vector<skillTarget> targets;
  // The first read or write failure: the last target is the one that failed, with the error in
  // its note; the targets after it were not tried and are not listed.
  base::Error err;
};
// Installs into the folder `dir` (made absolute) when it is not empty, else into the skills
// folders of the ids.
skillInstall installSkills(const base::Context& ctx, const env& e, const std::string& home,
                           const std::vector<std::string>& ids, std::string_view dir, bool force);

// The text report of an installation.
void printSkillTargets(const output& out, const std::string& home,
                       const std::vector<skillTarget>& targets, std::string_view goos);

// The entry of setup skills.
command setupSkillsCommand();

}  // namespace tessolvane
