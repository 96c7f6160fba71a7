// Shortcut commands: their positional words become one named argument of a fixed tool, every
// key=value word passes through, and `call` does the rest.
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace tessolvane {

namespace {

std::string commandName(const invocation& inv, std::string_view fallback) {
  return inv.cmd != nullptr ? inv.cmd->name : std::string(fallback);
}

std::string spaced(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// Runs `call` with the tool followed by the given words.
base::Error callWith(const base::Context& ctx, invocation& inv, const std::string& tool,
                     std::vector<std::string> words) {
  words.insert(words.begin(), tool);
  inv.args = std::move(words);
  return runCall(ctx, inv);
}

// Runs `call` with the tool followed by the invocation's words as given.
runFunc passThrough(std::string tool) {
  return [tool = std::move(tool)](const base::Context& ctx, invocation& inv) {
    return callWith(ctx, inv, tool, inv.args);
  };
}

// Whether the --input object gives the argument: a member that is not null, not a blank text
// and not an empty list.
bool inputGives(const json::Value& input, std::string_view name) {
  const json::Value* v = input.isObject() ? input.get(name) : nullptr;
  if (v == nullptr || v->isNull()) return false;
  if (v->isString()) return !base::trimSpace(v->text()).empty();
  if (v->isArray()) return !v->items().empty();
  return true;
}

bool allKeyValues(const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(),
                     [](const std::string& w) { return keyValueArgument(w); });
}

}  // namespace

bool keyValueArgument(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

runFunc shortcut(std::string argName, bool many, std::string tool) {
  return [argName = std::move(argName), many, tool = std::move(tool)](const base::Context& ctx,
                                                                      invocation& inv) {
    std::vector<std::string> keyValues, positional;
    for (const std::string& word : inv.args) {
      (keyValueArgument(word) ? keyValues : positional).push_back(word);
    }
    const std::string name = commandName(inv, tool);
    auto needs = [&] {
      return usageError("{} needs a {}; see: tessolvane {} --help", name, spaced(argName), name)
          .err();
    };
    if (positional.empty()) {
      // The argument may come from the --input object instead; `call` reads it, and it is
      // refused there, before anything is sent, when it does not hold the argument.
      if (!inv.has("input")) return needs();
      inputCheck check = [&](const json::Value& input) {
        return inputGives(input, argName) ? base::Error() : needs();
      };
      inv.args = std::move(keyValues);
      inv.args.insert(inv.args.begin(), tool);
      return runCallChecked(ctx, inv, check);
    }
    if (positional.size() > 1 && !many) {
      return usageError(
                 "{} takes one {}; quote it if it has spaces, and pass other arguments as "
                 "key=value",
                 name, spaced(argName))
          .err();
    }
    std::vector<std::string> words;
    words.reserve(positional.size() + keyValues.size());
    for (const std::string& word : positional) words.push_back(argName + "=" + word);
    words.insert(words.end(), keyValues.begin(), keyValues.end());
    return callWith(ctx, inv, tool, std::move(words));
  };
}

runFunc etsyRun(std::string tool, std::string argName) {
  if (tool == "etsy_market_search") {
    // The query is optional: with only key=value words the market is browsed without one.
    runFunc withQuery = shortcut("query", false, tool);
    return [tool = std::move(tool), withQuery = std::move(withQuery)](const base::Context& ctx,
                                                                      invocation& inv) {
      if (allKeyValues(inv.args)) return callWith(ctx, inv, tool, inv.args);
      return withQuery(ctx, inv);
    };
  }
  if (!argName.empty()) return shortcut(std::move(argName), false, std::move(tool));
  return passThrough(std::move(tool));
}

runFunc projectRun(std::string tool, std::string argName, std::vector<std::string> defaults) {
  runFunc run = argName.empty() ? passThrough(std::move(tool))
                                : shortcut(std::move(argName), false, std::move(tool));
  if (defaults.empty()) return run;
  return [run = std::move(run), defaults = std::move(defaults)](const base::Context& ctx,
                                                                invocation& inv) {
    for (const std::string& def : defaults) {
      const std::string prefix = def.substr(0, def.find('=') + 1);
      const bool given = std::any_of(inv.args.begin(), inv.args.end(),
                                     [&](const std::string& w) { return w.starts_with(prefix); });
      if (!given) inv.args.push_back(def);
    }
    return run(ctx, inv);
  };
}

base::Error runCredits(const base::Context& ctx, invocation& inv) {
  if (!allKeyValues(inv.args)) {
    return usageError(
               "credits takes key=value arguments only (days, limit, tool); see: tessolvane "
               "credits --help")
        .err();
  }
  return callWith(ctx, inv, "credit_history", inv.args);
}

}  // namespace tessolvane
