#include "cmd/tessolvane/cli/dispatch.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <stdexcept>

#include "cmd/tessolvane/cli/env.hpp"
#include "cmd/tessolvane/cli/help.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

namespace {

constexpr std::string_view toolArgsHint =
    "; pass tool arguments as key=value (country=GB) or as --name VALUE for country, language, "
    "location, device, depth and the like";

// Whether the words before any "--" ask for the version.
bool asksVersion(const std::vector<std::string>& rest) {
  for (const auto& w : rest) {
    if (w == "--") return false;
    if (w == "--version" || w == "-v") return true;
  }
  return false;
}

// `--api-key $KEY doctor` with an empty variable: the word meant as the command became the
// flag's value.
std::string readAsValue(const splitResult& split) {
  return fmt::format("{} was read as the value of {}; give {} its value, then the command",
                     base::quote(split.commandTaken), split.commandTakenBy, split.commandTakenBy);
}

failure outOfMemory() {
  return makeFailure(1, "error", "",
                     "out of memory: the command needs more memory than is available");
}

int runEntry(const base::Context& ctx, const std::vector<std::string>& words, const env& e,
             const commandList& table, const command& entry, std::vector<std::string> rest) {
  if (entry.toolArgs) rest = toolFlagArguments(rest, entry.flags);
  parseResult parsed = parseFlags(rest, entry.flags);
  if (parsed.fail) {
    failure f = *parsed.fail;
    if (entry.toolArgs) f = usageError(f.Message + std::string(toolArgsHint));
    return reportUsage(e, words, entry.usage, f.err());
  }
  invocation& inv = parsed.inv;
  const globalOptions& g = inv.globals;

  if (g.version && !g.help) {
    const bool json = resolveJSON(g.jsonSet, g.json, e.var("TESSOLVANE_OUTPUT"), e.stdoutTTY);
    return run(ctx, {"version", json ? "--json=true" : "--json=false"}, e, table);
  }
  if (entry.group) {
    if (g.help) {
      printCommandHelp(*e.out, entry);
      return 0;
    }
    failure f = inv.args.empty()
                    ? usageError("{} needs a subcommand; see `tessolvane {} --help`", entry.name,
                                 entry.name)
                    : usageError("unknown {} command {}; see `tessolvane {} --help`", entry.name,
                                 base::quote(inv.args.front()), entry.name);
    return reportUsage(e, words, entry.usage, f.err());
  }
  if (g.help) {
    printCommandHelp(*e.out, entry);
    return 0;
  }

  inv.env = &e;
  inv.out = newOutput(e, g);
  inv.cmd = &entry;
  inv.table = &table;
  base::Error err;
  try {
    err = entry.run ? entry.run(ctx, inv)
                    : base::newError("command " + entry.name + " has nothing to run");
  } catch (const std::bad_alloc&) {
    // What was held is released by now, so the failure can still be reported.
    err = outOfMemory().err();
  } catch (const std::length_error&) {
    err = outOfMemory().err();
  }
  if (!err) return 0;
  if (const silentExit* s = err.as<silentExit>()) return s->code;
  failure f = classify(err);
  if (f.Type == "usage_error" && f.Hint.empty() && !entry.usage.empty()) {
    f.Hint = "usage: " + entry.usage + " (see `tessolvane " + entry.name + " --help`)";
  }
  return inv.out.fail(f);
}

}  // namespace

std::vector<std::string> positionals(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") continue;
    if (!looksLikeFlag(w)) {
      out.push_back(w);
      continue;
    }
    // The key in `--api-key $KEY help serp` or in a mistyped `help serp --apikey $KEY`, and the
    // "GB" of `help serp --country GB`, are the flag's, never words of the topic. On either side
    // of "--", so no form of a key is shown.
    flagValueWord takes = helpFlagValue(w);
    while (takes != flagValueWord::none && i + 1 < words.size()) {
      const std::string& next = words[i + 1];
      if (takes == flagValueWord::plainWord && (next == "--" || looksLikeFlag(next))) break;
      ++i;
      // An empty value or a lone "=" (`--apikey = $KEY`) leaves the value still to come.
      takes = next.empty() || next == "=" ? flagValueWord::plainWord : flagValueWord::none;
    }
  }
  return out;
}

int reportUsage(const env& e, const std::vector<std::string>& rawWords, std::string_view usage,
                const base::Error& err) {
  const globalOptions g = lenientGlobals(rawWords);
  const output out = newOutput(e, g);
  failure f = classify(err);
  if (f.Hint.empty() && !usage.empty()) f.Hint = "usage: " + std::string(usage);
  return out.fail(f);
}

int run(const base::Context& ctx, const std::vector<std::string>& words, const env& e,
        const commandList& table) {
  splitResult split = splitCommand(table, words);
  std::vector<std::string>& cmdWords = split.words;
  std::vector<std::string>& rest = split.rest;

  if (cmdWords.empty()) {
    // The command became a flag's value. Printing the root help would end with success although
    // nothing ran.
    if (!split.commandTakenBy.empty()) {
      return reportUsage(e, words, rootUsage,
                         usageError("no command given: {}", readAsValue(split)).err());
    }
    if (!asksVersion(rest)) {
      parseResult parsed = parseFlags(rest, {});
      if (parsed.fail) return reportUsage(e, words, rootUsage, parsed.fail->err());
      printRootHelp(*e.out, table);
      return 0;
    }
    cmdWords = {"version"};
    std::erase(rest, std::string("--version"));
    std::erase(rest, std::string("-v"));
  }

  if (cmdWords.front() == "help") {
    // The topic is written after "help": what comes before it is flags and their values, and a
    // flag there never takes a word after "help" as its value.
    const std::vector<std::string> topic =
        positionals({rest.begin() + static_cast<long>(split.restAfter), rest.end()});
    if (topic.empty() && wantsJSONHelp(rest)) return run(ctx, {"reference", "--json"}, e, table);
    return runHelp(ctx, e, table, topic);
  }

  if (const command* entry = lookupCommand(table, cmdWords)) {
    // A value flag of the command written before it would take the command's next word as its
    // value: `--view backlinks domain example.com` is not what was typed after `backlinks`.
    for (size_t i = 0; i < split.flagBefore.size(); ++i) {
      if (split.flagBefore[i].empty()) continue;
      if (auto f = flagBeforeCommand(table, split.flagBefore[i], entry)) {
        return reportUsage(e, words, entry->usage, f->err());
      }
    }
    return runEntry(ctx, words, e, table, *entry, std::move(rest));
  }

  // A word taken as the command right after a flag word may have been meant as that flag's value
  // (`--apikey sk_live_... whoami`): the refusal names the flag, never the word.
  const command* group = cmdWords.size() == 2
                             ? lookupCommand(table, std::span<const std::string>(&cmdWords[0], 1))
                             : nullptr;
  const size_t unknownAt = group && group->group ? 1 : 0;
  if (unknownAt < split.flagBefore.size() && !split.flagBefore[unknownAt].empty()) {
    if (auto f = flagBeforeCommand(table, split.flagBefore[unknownAt])) {
      return reportUsage(e, words, unknownAt == 1 ? std::string_view(group->usage) : rootUsage,
                         f->err());
    }
  }

  if (cmdWords.size() == 2) {
    if (group && group->group) {
      return reportUsage(e, words, group->usage,
                         usageError("unknown {} command {}; see `tessolvane {} --help`",
                                    cmdWords[0], base::quote(cmdWords[1]), cmdWords[0])
                             .err());
    }
  }
  const std::string unknown = base::quote(base::join(cmdWords, " "));
  // `--api-key $KEY runs list`: the group became the key and its subcommand the command.
  if (!split.commandTakenBy.empty()) {
    return reportUsage(e, words, rootUsage,
                       usageError("unknown command {}: {}", unknown, readAsValue(split)).err());
  }
  return reportUsage(
      e, words, rootUsage,
      usageError("unknown command {}; run `tessolvane --help` for the list of commands", unknown)
          .err());
}

}  // namespace tessolvane
