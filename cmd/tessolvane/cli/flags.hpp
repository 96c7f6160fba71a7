// Command records, the global flags and the flag syntax.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/cli/output.hpp"
#include "packages/base/context.hpp"
#include "packages/base/error.hpp"

namespace mcpclient {
struct Tool;
}

namespace tessolvane {

struct env;
struct invocation;

enum class flagKind : int { boolean = 0, string = 1, optionalString = 2, inlineString = 3 };
std::string_view flagKindName(flagKind k);  // "bool", "string", "optional_string", "inline_string"

struct flagSpec {
  std::string name;
  std::string shortName;  // one letter, or empty
  flagKind kind = flagKind::boolean;
  std::string arg;
  std::string help;
  std::string def;  // shown only in the reference document
};

using runFunc = std::function<base::Error(const base::Context&, invocation&)>;

// One entry of the command table. Every member has a default so that entries can be written with
// designated initializers naming only what they set.
struct command {
  std::string name{};  // "runs list" for a group's subcommand
  std::string summary{};
  std::string usage{};
  std::string help{};  // without the final line end
  std::vector<flagSpec> flags{};
  std::vector<std::string> examples{};  // shown in the help and the reference
  bool group = false;
  bool hidden = false;
  bool toolArgs = false;  // takes key=value tool arguments, also as --name VALUE
  runFunc run{};
};

using commandList = std::vector<command>;

// The longest idempotency key a call may carry, in bytes.
inline constexpr size_t kMaxIdempotencyKey = 256;

struct globalOptions {
  bool json = false;
  bool jsonSet = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string apiKey;
  bool apiKeySet = false;
  std::string baseURL;
  base::Duration timeout = std::chrono::minutes(5);
  std::string waitRateLimit;
  bool waitRateLimitSet = false;
  bool noWaitRateLimit = false;
  bool noRetry = false;
  bool noWait = false;
  base::Duration waitTimeout = std::chrono::minutes(15);
  std::string idempotencyKey;
  int64_t maxCredits = 0;
  std::string verbosity;
};

// The sixteen global flags, in help order.
const std::vector<flagSpec>& globalFlags();
// The argument names taken as --name VALUE by commands that take tool arguments.
bool isToolArgName(std::string_view name);

struct intFlagResult {
  int64_t value = 0;
  bool given = false;
  std::optional<failure> fail;
};

struct invocation {
  bool textNeedsConcise = false;
  const struct env* env = nullptr;
  globalOptions globals;
  output out;
  const command* cmd = nullptr;
  // The table the entry was found in (help and the reference read it).
  const commandList* table = nullptr;
  std::map<std::string, std::string> flags;
  std::map<std::string, bool> set;
  std::vector<std::string> args;
  // The tool catalogue, read at most once per invocation (null until read).
  std::shared_ptr<const std::vector<mcpclient::Tool>> tools;
  bool runViewsUnknown = false;
  std::string followRunAs;

  std::string flag(std::string_view name) const;
  bool has(std::string_view name) const;
  bool boolFlag(std::string_view name) const;
  intFlagResult intFlag(std::string_view name) const;
};

bool looksLikeFlag(std::string_view word);
// Whether the flag word is a global value flag written without "=", which takes the next word,
// whatever it is, as its value. Any number of dashes counts, as before the command word.
bool takesValueWord(std::string_view word);
// What a flag word in `help`'s words takes from the words after it, help knowing the global
// flags and no command's own: a global value flag written without "=" takes the next word, whatever
// it is; another global flag, or a flag word with its value written in it (after "=", ":" or
// white space), takes none; any other flag word, or a global value flag with nothing after its
// "=", may have taken the next word when that word is neither a flag word nor "--" (`--country
// GB`, a mistyped `--apikey $KEY`).
enum class flagValueWord { none, anyWord, plainWord };
flagValueWord helpFlagValue(std::string_view word);
const command* lookupCommand(const commandList& table, std::span<const std::string> words);

struct splitResult {
  std::vector<std::string> words;  // command words
  std::vector<std::string> rest;
  // Where in rest the words written after the last command word begin; the words before it are
  // flags and their values written before the command.
  size_t restAfter = 0;
  // For each command word, the flag word written just before it when that flag was passed on
  // without taking the word as its value (so the word may have been meant as the value); else "".
  // A value flag that was given no value (an empty value, or "=" as its value word) is recorded
  // as its name followed by "=".
  std::vector<std::string> flagBefore;
  // The first global value flag whose separate value word names a command, and that word: with
  // no command words left, the command was taken as the flag's value.
  std::string commandTakenBy;
  std::string commandTaken;
};
splitResult splitCommand(const commandList& table, const std::vector<std::string>& words);

// The refusal of a flag word written just before a command word, or none when the word after the
// flag cannot have been its value. With `named` (the entry the command words name), a value flag
// of that entry, or a tool argument it would take as --name VALUE, is refused whatever the next
// word is, since parsing would take that word as the value and run the named command with it.
// Without (the word names no command), the refusal names the flag and never the word, which may
// be a secret meant as the flag's value.
std::optional<failure> flagBeforeCommand(const commandList& table, std::string_view flagWord,
                                         const command* named = nullptr);

std::vector<std::string> toolFlagArguments(const std::vector<std::string>& rest,
                                           const std::vector<flagSpec>& flags);

struct parseResult {
  invocation inv;
  std::optional<failure> fail;
};
parseResult parseFlags(const std::vector<std::string>& rest, const std::vector<flagSpec>& flags);

globalOptions lenientGlobals(const std::vector<std::string>& words);
std::string formatFlags(const std::vector<flagSpec>& flags);

struct waitRateLimit {
  bool wait = false;
  base::Duration budget{0};
};
base::Result<waitRateLimit> parseWaitRateLimit(std::string_view text);

}  // namespace tessolvane
