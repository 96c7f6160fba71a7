/*
 * Command lines are taken apart here in stages that share the flag tables. splitCommand separates
 * the command's words from the rest, toolFlagArguments rewrites tool-argument flags as key=value
 * words, and parseFlags turns such a rest into an invocation of arguments, command flags and
 * global options. The stages must agree on which flags consume the following word, or a value
 * would be read as a command or an argument. Refused input comes back as a failure with a usage
 * message, whereas lenientGlobals reads a few output options without refusing anything.
 */
#include "cmd/tessolvane/cli/flags.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "packages/base/duration.hpp"
#include "packages/base/number.hpp"
#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace tessolvane {

namespace {

// The values are given by position, so their order must follow the field order of flagSpec.
flagSpec flagOf(std::string name, std::string shortName, flagKind kind, std::string arg,
                std::string help, std::string def = {}) {
  return flagSpec{std::move(name), std::move(shortName), kind,
                  std::move(arg),  std::move(help),      std::move(def)};
}

// Names are kept in their underscore spelling; callers turn '-' into '_' before asking, so
// --page-url is found as page_url. The size must equal the number of names: a larger one would
// leave empty entries that match an empty key.
constexpr std::array<std::string_view, 40> toolArgNames = {"country",
                                                           "language",
                                                           "location",
                                                           "device",
                                                           "depth",
                                                           "freshness",
                                                           "site",
                                                           "engine",
                                                           "query",
                                                           "competitors",
                                                           "competitor_domains",
                                                           "keywords",
                                                           "brand_name",
                                                           "page_url",
                                                           "draft_title",
                                                           "draft_description",
                                                           "days",
                                                           "limit",
                                                           "tool",
                                                           "repeat_runs",
                                                           "prompts",
                                                           "label",
                                                           "shop",
                                                           "listing",
                                                           "kind",
                                                           "search",
                                                           "offset",
                                                           "cursor",
                                                           "related",
                                                           "figures",
                                                           "max_age_seconds",
                                                           "project_id",
                                                           "max_pages",
                                                           "period_days",
                                                           "audit_id",
                                                           "seed_url",
                                                           "action",
                                                           "severity",
                                                           "category",
                                                           "rank_status"};

// A flag of the list matching the name, long or short.
const flagSpec* findFlag(const std::vector<flagSpec>& flags, std::string_view name) {
  // A flag without a short name has it empty. The emptiness check keeps an empty name, as in
  // "--=x", from matching the first such flag. The returned pointer refers into the list, which
  // must outlive it.
  for (const auto& f : flags) {
    if (f.name == name || (!f.shortName.empty() && f.shortName == name)) return &f;
  }
  return nullptr;
}

// Compares long names only, unlike findFlag.
bool anyFlagNamed(const std::vector<flagSpec>& flags, std::string_view name) {
  return std::any_of(flags.begin(), flags.end(), [&](const flagSpec& f) { return f.name == name; });
}

// Removes however many dashes lead the word, so "-q" and "--q" become the same name. parseFlags
// counts the dashes itself because a single dash is allowed only with a short name.
std::string_view stripDashes(std::string_view w) {
  while (!w.empty() && w.front() == '-') w.remove_prefix(1);
  return w;
}

// A flag word as an unknown-flag message names it: up to a value written after "=" or ":", or
// after white space (a script's "$args" passed as one word), so a mistyped `--key=SECRET`,
// `--api-key:SECRET` or "--api-key SECRET" never echoes the secret into scroll-back or logs.
std::string_view flagWordShown(std::string_view w) {
  w = w.substr(0, w.find_first_of("=:"));
  for (size_t i = 0; i < w.size();) {
    // Whole code points are decoded, so white space outside ASCII ends the name too, and len steps
    // over characters of several bytes.
    size_t len = 1;
    if (base::isSpace(base::decodeCodePoint(w, i, &len))) return w.substr(0, i);
    i += len;
  }
  return w;
}

// Splits at the first "=" only: "a=b=c" gives the name "a" and the value "b=c". Both "a" and "a="
// give an empty value, and hasEq tells them apart. Either output pointer may be null, and the
// views refer into the text behind s, which must stay alive.
std::string_view cutAtEquals(std::string_view s, std::string_view* value, bool* hasEq) {
  const size_t eq = s.find('=');
  if (eq == std::string_view::npos) {
    if (hasEq) *hasEq = false;
    if (value) *value = {};
    return s;
  }
  if (hasEq) *hasEq = true;
  if (value) *value = s.substr(eq + 1);
  return s.substr(0, eq);
}

// Stores a global flag's value; a refused value is returned as its failure.
std::optional<failure> setGlobal(globalOptions& g, const std::string& name,
                                 const std::string& value) {
  // parseFlags hands boolean flags over as exactly "true" or "false", so this comparison is
  // enough.
  const bool on = value == "true";
  if (name == "json") {
    g.json = on;
    // Recorded apart from the value, so that --json=false can be told from no --json at all.
    g.jsonSet = true;
  } else if (name == "quiet") {
    g.quiet = on;
  } else if (name == "help") {
    g.help = on;
  } else if (name == "version") {
    g.version = on;
  } else if (name == "no-wait") {
    g.noWait = on;
  } else if (name == "no-retry") {
    g.noRetry = on;
  } else if (name == "no-wait-rate-limit") {
    g.noWaitRateLimit = on;
  } else if (name == "api-key") {
    g.apiKey = value;
    g.apiKeySet = true;
  } else if (name == "base-url") {
    g.baseURL = value;
  } else if (name == "timeout" || name == "wait-timeout") {
    auto d = base::parseDuration(base::trimSpace(value));
    // One tick is the smallest positive duration, so zero and negative values are refused along
    // with unreadable text.
    if (!d.ok() || *d < base::Duration(1)) {
      if (name == "timeout") {
        return usageError("--timeout must be a positive duration such as 90s or 5m, got {}",
                          base::quote(value));
      }
      return usageError("--wait-timeout must be a positive duration such as 30m, got {}",
                        base::quote(value));
    }
    (name == "timeout" ? g.timeout : g.waitTimeout) = *d;
  } else if (name == "max-credits") {
    auto n = base::parseInt(base::trimSpace(value));
    if (!n || *n < 1) {
      return usageError("--max-credits must be a positive number of credits, got {}",
                        base::quote(value));
    }
    g.maxCredits = *n;
  } else if (name == "verbosity") {
    std::string v = base::toLower(base::trimSpace(value));
    if (v != "concise" && v != "full") {
      return usageError("--verbosity must be concise or full, got {}", base::quote(value));
    }
    g.verbosity = std::move(v);
  } else if (name == "concise") {
    // --concise=false leaves the verbosity as it was and does not select full. Since --verbosity
    // writes the same field, the later of the two flags on the line wins.
    if (on) g.verbosity = "concise";
  } else if (name == "idempotency-key") {
    // The length is checked after trimming, so a key of blanks alone counts as empty and is
    // refused.
    std::string_view key = base::trimSpace(value);
    if (key.empty() || key.size() > kMaxIdempotencyKey)
      return usageError("--idempotency-key must be 1-256 characters");
    g.idempotencyKey = std::string(key);
  } else if (name == "wait-rate-limit") {
    // Parsing here serves to refuse bad text early; the text itself is stored, so whoever uses it
    // has to parse it again. A bare flag stores an empty text, which is valid, and
    // waitRateLimitSet distinguishes that from a flag not given.
    auto w = parseWaitRateLimit(value);
    if (!w.ok()) return usageError("--wait-rate-limit: {}", w.error().message());
    g.waitRateLimit = value;
    g.waitRateLimitSet = true;
  }
  // A name without a branch above ends here as a silent success, so a flag added to globalFlags
  // needs its branch in this function as well.
  return std::nullopt;
}

}  // namespace

// The switch has no default, which lets compilers warn about an enumerator without a case; the
// last return covers values outside the enumeration.
std::string_view flagKindName(flagKind k) {
  switch (k) {
    case flagKind::boolean:
      return "bool";
    case flagKind::string:
      return "string";
    case flagKind::optionalString:
      return "optional_string";
    case flagKind::inlineString:
      return "inline_string";
  }
  return "bool";
}

// The list is built on the first call and lives until the program ends, so pointers that findFlag
// returns into it stay valid. Its order is the order formatFlags prints. The default texts are
// descriptive as far as parsing goes: parseFlags does not store them for flags that are missing.
const std::vector<flagSpec>& globalFlags() {
  static const std::vector<flagSpec> flags = {
      flagOf("json", "", flagKind::boolean, "",
             "JSON output (default when stdout is not a terminal; --json=false forces text)"),
      flagOf("api-key", "", flagKind::string, "KEY",
             "API key for this invocation (default: $TESSOLVANE_API_KEY, then saved credentials)"),
      flagOf("base-url", "", flagKind::string, "URL",
             "Tessolvane base URL (default " + std::string(publicOrigin) +
                 "; env TESSOLVANE_BASE_URL)",
             std::string(publicOrigin)),
      flagOf("timeout", "", flagKind::string, "DURATION",
             "maximum time for each HTTP request, e.g. 90s or 5m (default 5m); the server answers "
             "synchronously for at most 85s and accepts longer work as a saved run, which "
             "--wait-timeout bounds",
             "5m"),
      flagOf(
          "wait-rate-limit", "", flagKind::inlineString, "DURATION",
          "on RATE_LIMITED wait retry_after_seconds and retry, until DURATION of waiting is used "
          "up (bare: 60s; off disables; default: on in a terminal, off otherwise; env "
          "TESSOLVANE_WAIT_RATE_LIMIT)"),
      flagOf("no-wait-rate-limit", "", flagKind::boolean, "",
             "never wait on a rate limit; fail with retry_after_seconds (same as "
             "--wait-rate-limit=off)"),
      flagOf("no-retry", "", flagKind::boolean, "",
             "do not retry once after a lost connection or REQUEST_TIMEOUT (the retry reuses the "
             "same idempotency key)"),
      flagOf("no-wait", "", flagKind::boolean, "",
             "when a long call is accepted as a saved run, print its run_id and exit 0 instead of "
             "waiting for the result"),
      flagOf("wait-timeout", "", flagKind::string, "DURATION",
             "how long to wait for an accepted saved run, e.g. 30m (default 15m); the run keeps "
             "going when the wait ends",
             "15m"),
      flagOf("idempotency-key", "", flagKind::string, "KEY",
             "idempotency key for the call (default: generated per invocation); same key and "
             "arguments never charge twice"),
      flagOf("max-credits", "", flagKind::string, "N",
             "refuse before spending when the call's worst-case cost (live prices) exceeds N "
             "credits; supported on serp, search, scrape, fetch, probe, metadata, crawl and "
             "clusters, and on call for content_brief_generator, topic_research and "
             "google_index_check; on keywords it caps the whole search instead: nothing is bought "
             "that would take the charge past N"),
      flagOf("concise", "", flagKind::boolean, "",
             "ask for the tool's short answer: outcome, key numbers, caveats, failures and the "
             "first rows of each list; the whole answer stays readable from the saved run it names "
             "(same as --verbosity concise)"),
      flagOf("verbosity", "", flagKind::string, "MODE",
             "concise (the short answer) or full (the whole answer); default: the tool's usual "
             "answer. Only shapes the output: nothing is collected or charged differently"),
      flagOf("quiet", "q", flagKind::boolean, "",
             "suppress progress messages, hints and credit footers"),
      flagOf("version", "v", flagKind::boolean, "", "print the CLI version and exit"),
      flagOf("help", "h", flagKind::boolean, "", "show help"),
  };
  return flags;
}

bool isToolArgName(std::string_view name) {
  return std::find(toolArgNames.begin(), toolArgNames.end(), name) != toolArgNames.end();
}

bool looksLikeFlag(std::string_view word) {
  // A lone "-" is a plain word, as in "--input -". The word "--" does pass as a flag, which is why
  // the parsing loops test for it before calling this.
  if (word.size() < 2 || word.front() != '-') return false;
  // Plain negative numbers (-5, -0.25, -1e3) are values. Only decimal spellings count.
  const char c = word[1];
  // A digit or a dot only raises the possibility of a number; the whole word must parse. "-5" is a
  // value, while "-5x" fails to parse and is treated as a flag.
  if ((c >= '0' && c <= '9') || c == '.') return !base::parseFloat(word).has_value();
  return true;
}

// Consults the global flags alone, because splitCommand asks before it knows the command and its
// flags. "--timeout" gives true; "--timeout=5m" has its value already and "--json" takes none, so
// both give false.
bool takesValueWord(std::string_view word) {
  bool hasEq = false;
  const flagSpec* f = findFlag(globalFlags(), cutAtEquals(stripDashes(word), nullptr, &hasEq));
  return f && f->kind == flagKind::string && !hasEq;
}

// Tells which kind of following word may be the value of this flag word. "--timeout" allows any
// word and "--timeout=" a plain one, while "--timeout=5m" and "--json" allow none. An unknown flag
// allows a plain word, since it might take a value.
flagValueWord helpFlagValue(std::string_view word) {
  // What follows the flag's name: nothing, or the "=", ":" or white space that ends it and the
  // value written after that.
  const std::string_view shown = flagWordShown(word);
  const std::string_view after = word.substr(shown.size());
  // The separator can be white space of several bytes, so its length is decoded. More text than
  // the separator means that the value is already attached.
  size_t sepLen = 0;
  if (!after.empty()) base::decodeCodePoint(after, 0, &sepLen);
  if (after.size() > sepLen) return flagValueWord::none;
  const flagSpec* f = findFlag(globalFlags(), stripDashes(shown));
  if (!f) return flagValueWord::plainWord;
  if (f->kind != flagKind::string) return flagValueWord::none;
  return after.empty() ? flagValueWord::anyWord : flagValueWord::plainWord;
}

// Joins the words with single spaces and compares the result with the full command name, so a
// command of two words is found only when both are passed. The result points into the table and is
// null for no words or no match.
const command* lookupCommand(const commandList& table, std::span<const std::string> words) {
  if (words.empty()) return nullptr;
  std::string name;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) name += ' ';
    name += words[i];
  }
  for (const auto& c : table) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Flags ahead of the command go to rest, together with the word a global string flag consumes. The
// first plain word is the command; if it names a group, one more plain word is taken. Everything
// after that goes to rest unexamined. With serp not a group, "--timeout 5m serp shoes" gives words
// {serp}, rest {--timeout, 5m, shoes} and restAfter 2.
splitResult splitCommand(const commandList& table, const std::vector<std::string>& words) {
  splitResult r;
  const auto namesCommand = [&](const std::string& word) {
    return word == "help" || lookupCommand(table, std::span<const std::string>(&word, 1));
  };
  std::string passedFlag;  // the last word was this flag, passed on without a value
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      // The "--" is kept in rest, because parseFlags needs it to read the words behind it as
      // arguments.
      r.rest.insert(r.rest.end(), words.begin() + static_cast<long>(i), words.end());
      return r;
    }
    if (looksLikeFlag(w)) {
      r.rest.push_back(w);
      std::string_view value;
      bool hasEq = false;
      cutAtEquals(stripDashes(w), &value, &hasEq);
      // A flag without an attached value may have been meant to take the next word, so it is
      // remembered for flagBefore. One with text after "=" is complete and clears the memory.
      passedFlag = !hasEq || value.empty() ? w : std::string();
      // The next word is consumed even if it begins with a dash, just as parseFlags does for a
      // string flag.
      if (takesValueWord(w) && i + 1 < words.size()) {
        const std::string& taken = words[++i];
        r.rest.push_back(taken);
        // An empty word or a lone "=" is hardly the intended value. For "--timeout = serp" the
        // entry before serp becomes "--timeout=", which flagBeforeCommand then reports as a flag
        // given no value.
        passedFlag = taken.empty() || taken == "=" ? w + "=" : std::string();
        // In "--api-key serp" the flag consumes a command name. The first such pair is kept, so a
        // caller can tell where the command went.
        if (r.commandTakenBy.empty() && namesCommand(taken)) {
          r.commandTakenBy = w;
          r.commandTaken = taken;
        }
      }
      continue;
    }
    r.words.push_back(w);
    // Overwritten for each command word, so it ends as the number of rest entries that came before
    // the last one. flagBefore grows in step with words, and the exchange empties passedFlag so
    // that a flag is linked only to the word right after it.
    r.restAfter = r.rest.size();
    r.flagBefore.push_back(std::exchange(passedFlag, std::string()));
    // The loop goes on only after a first word that is a group; flags between the group and its
    // second word are still handled above.
    const bool groupFirst = r.words.size() == 1 && [&] {
      const command* c = lookupCommand(table, std::span<const std::string>(&r.words[0], 1));
      return c && c->group;
    }();
    if (!groupFirst) {
      r.rest.insert(r.rest.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      return r;
    }
  }
  return r;
}

// Decides whether a flag written ahead of the command deserves its own message; no value means no
// complaint. With `named` set, only that command's reading of the flag matters; with null, the
// flags of the whole table are searched for what was meant. flagWord must hold at least one
// character, since substr(1) throws on an empty view.
std::optional<failure> flagBeforeCommand(const commandList& table, std::string_view flagWord,
                                         const command* named) {
  const bool twoDashes = flagWord.substr(0, 2) == "--";
  bool hasEq = false;
  const std::string_view name = cutAtEquals(flagWord.substr(twoDashes ? 2 : 1), nullptr, &hasEq);
  const std::string_view shown = flagWordShown(flagWord);
  // A flag as it may be written: two dashes and any of its names, or one dash and its short name.
  const auto matches = [&](const flagSpec& f) {
    return f.name == name ? twoDashes : !f.shortName.empty() && f.shortName == name;
  };
  const auto takesValue = [](const flagSpec& f) { return f.kind != flagKind::boolean; };
  // Tool arguments use underscores, so --max-pages is looked up as max_pages.
  std::string key(name);
  std::replace(key.begin(), key.end(), '-', '_');
  const bool toolArgName = twoDashes && isToolArgName(key);
  // The example shows how the value is attached: after a space for string and optional flags,
  // after "=" for inline ones. With no flagSpec, as for a tool argument, it reads like "--country
  // VALUE".
  const auto goesAfter = [&](const flagSpec* own) {
    std::string example = std::string(shown);
    if (!own || own->kind == flagKind::string || own->kind == flagKind::optionalString) {
      example += " " + (own && !own->arg.empty() ? own->arg : std::string("VALUE"));
    } else if (own->kind == flagKind::inlineString) {
      example += "=" + own->arg;
    }
    return usageError("{} goes after the command: tessolvane <command> ... {}", shown, example);
  };

  if (named) {
    // The command runs with the words as parsing reads them; the only question is whether the
    // flag takes the command's next word as its value.
    if (hasEq) return std::nullopt;
    // The command's own flags come before the global ones, the same precedence as in parseFlags.
    for (const flagSpec& f : named->flags) {
      if (!matches(f)) continue;
      if (f.kind == flagKind::string || f.kind == flagKind::optionalString) return goesAfter(&f);
      return std::nullopt;
    }
    for (const flagSpec& f : globalFlags()) {
      if (matches(f)) return std::nullopt;
    }
    if (named->toolArgs && toolArgName) return goesAfter(nullptr);
    return std::nullopt;
  }

  const flagSpec* global = nullptr;
  for (const flagSpec& f : globalFlags()) {
    if (matches(f)) global = &f;
  }
  const flagSpec* own = nullptr;  // the first command flag of the name that takes a value
  bool boolOwn = false;
  bool toolArg = false;
  for (const command& c : table) {
    for (const flagSpec& f : c.flags) {
      if (!matches(f)) continue;
      if (!takesValue(f)) {
        boolOwn = true;
      } else if (!own) {
        own = &f;
      }
    }
    toolArg = toolArg || (c.toolArgs && toolArgName);
  }

  // A flag that takes no value cannot have taken the word: it was meant as the command.
  if (global && !takesValue(*global)) return std::nullopt;
  // With "=" present the flag lacks only its text, so the advice is where to write the value. A
  // global flag supplies the placeholder before a command flag does.
  if (hasEq && (global || own || toolArg)) {
    // Written with "=" and nothing after it: the next word may be the value meant for it.
    const flagSpec* f = global ? global : own;
    return usageError("{} was given no value; write the value right after \"=\" ({}={})", shown,
                      shown, f && !f->arg.empty() ? f->arg : std::string("VALUE"));
  }
  // For words recorded by splitCommand this concerns inline flags such as --wait-rate-limit,
  // because a global string flag has already consumed its word there.
  if (global) {
    return usageError("{} takes its value only after \"=\" ({}={})", shown, shown, global->arg);
  }
  // own is null when the name is known only as a tool argument; goesAfter then shows the general
  // placeholder.
  if (own || toolArg) return goesAfter(own);
  if (boolOwn) return std::nullopt;
  // No table knows the flag, so parsing it alone against an empty command list produces the usual
  // unknown-flag failure.
  return parseFlags({std::string(flagWord)}, {}).fail;
}

// Turns "--page-url X" and "--page-url=X" into "page_url=X" and leaves flags known to the command
// or globally as they are. The order of the words is kept, and the output is again a list that
// parseFlags can read.
std::vector<std::string> toolFlagArguments(const std::vector<std::string>& rest,
                                           const std::vector<flagSpec>& flags) {
  std::vector<std::string> out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (w == "--") {
      out.insert(out.end(), rest.begin() + static_cast<long>(i), rest.end());
      break;
    }
    // Plain words and flags with one dash pass through; only names behind two dashes can become
    // tool arguments.
    if (w.size() <= 2 || w.compare(0, 2, "--") != 0) {
      out.push_back(w);
      continue;
    }
    std::string_view value;
    bool hasEq = false;
    std::string_view name = cutAtEquals(std::string_view(w).substr(2), &value, &hasEq);
    const flagSpec* f = findFlag(flags, name);
    if (!f) f = findFlag(globalFlags(), name);
    if (f) {
      out.push_back(w);
      // The value is copied along with its flag. Otherwise a value such as "--a=b" would be taken
      // for a tool argument on the next round and rewritten.
      if (f->kind == flagKind::string && !hasEq && i + 1 < rest.size()) out.push_back(rest[++i]);
      continue;
    }
    std::string key(name);
    std::replace(key.begin(), key.end(), '-', '_');
    // With "=" any name is accepted, since the value is unmistakable. Without it only listed names
    // take the next word, so an unknown "--colour red" keeps both words and parseFlags can refuse
    // the flag.
    if (hasEq && !key.empty()) {
      out.push_back(key + "=" + std::string(value));
    } else if (!hasEq && isToolArgName(key) && i + 1 < rest.size() && !looksLikeFlag(rest[i + 1])) {
      out.push_back(key + "=" + rest[++i]);
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// Plain words go to inv.args, command flags to inv.flags and inv.set, and global flags to
// inv.globals. A repeated command flag overwrites its earlier value. The first refusal stops the
// parsing, and inv then holds just what was read before it, so fail has to be checked first.
parseResult parseFlags(const std::vector<std::string>& rest, const std::vector<flagSpec>& flags) {
  parseResult r;
  invocation& inv = r.inv;
  // Moves r away, so each call must be returned at once.
  auto refuse = [&](failure f) {
    r.fail = std::move(f);
    return std::move(r);
  };
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& w = rest[i];
    if (w == "--") {
      // The "--" itself is dropped; what follows becomes arguments even when it begins with
      // dashes.
      inv.args.insert(inv.args.end(), rest.begin() + static_cast<long>(i) + 1, rest.end());
      break;
    }
    if (!looksLikeFlag(w)) {
      inv.args.push_back(w);
      continue;
    }
    const bool twoDashes = w.compare(0, 2, "--") == 0;
    std::string_view value;
    bool hasEq = false;
    const std::string name(
        cutAtEquals(std::string_view(w).substr(twoDashes ? 2 : 1), &value, &hasEq));

    // The command's list is searched first, so its flag hides a global one with the same name.
    const flagSpec* f = findFlag(flags, name);
    const bool isCommandFlag = f != nullptr;
    if (!f) f = findFlag(globalFlags(), name);
    if (!f || (!twoDashes && f->shortName != name)) {
      const bool noneNamed = !anyFlagNamed(flags, name) && !anyFlagNamed(globalFlags(), name);
      if (!twoDashes && name.size() >= 2 && noneNamed) {
        return refuse(usageError("unknown flag {} (long flags use two dashes)", flagWordShown(w)));
      }
      return refuse(usageError("unknown flag {}", flagWordShown(w)));
    }

    std::string v;
    switch (f->kind) {
      case flagKind::boolean:
        if (hasEq) {
          auto b = base::parseBool(value);
          if (!b) {
            return refuse(
                usageError("--{} expects true or false, got {}", f->name, base::quote(value)));
          }
          // Whatever spelling parseBool accepts is stored as "true" or "false", the form setGlobal
          // and invocation::boolFlag compare with.
          v = *b ? "true" : "false";
        } else {
          v = "true";
        }
        break;
      case flagKind::string:
        if (hasEq) {
          v = std::string(value);
        } else if (i + 1 < rest.size()) {
          // A string flag takes the next word whatever it looks like, even "--", so values that
          // begin with a dash need no "=".
          v = rest[++i];
        } else {
          return refuse(usageError("--{} needs a value", f->name));
        }
        break;
      case flagKind::optionalString:
        if (hasEq) {
          // An optional value is taken from the next word only if that is no flag. Otherwise v
          // stays empty while the flag still counts as given.
          v = std::string(value);
        } else if (i + 1 < rest.size() && !looksLikeFlag(rest[i + 1]) && rest[i + 1] != "--") {
          v = rest[++i];
        }
        break;
      case flagKind::inlineString:
        // An inline flag never consumes the next word. Without "=" the value is empty, which
        // --wait-rate-limit reads as its 60 seconds.
        v = std::string(value);
        break;
    }

    if (isCommandFlag) {
      // Stored under the long name even when the short one was typed, so lookups must use the long
      // name.
      inv.flags[f->name] = v;
      inv.set[f->name] = true;
    } else if (auto bad = setGlobal(inv.globals, f->name, v)) {
      return refuse(std::move(*bad));
    }
  }
  return r;
}

// Looks just for json and quiet and passes over everything else, so it also works on words that
// parseFlags would refuse. Words after "--" are not examined.
globalOptions lenientGlobals(const std::vector<std::string>& words) {
  globalOptions g;
  for (const auto& w : words) {
    if (w == "--") break;
    if (w.compare(0, 2, "--") != 0 && w != "-q") continue;
    std::string_view value;
    bool hasEq = false;
    std::string_view name = cutAtEquals(stripDashes(w), &value, &hasEq);
    if (name == "json") {
      g.jsonSet = true;
      // An unreadable value counts as false, so "--json=maybe" selects text output and is still
      // marked as set.
      g.json = hasEq ? base::parseBool(value).value_or(false) : true;
    } else if (name == "quiet" || name == "q") {
      g.quiet = true;
    }
  }
  return g;
}

// Prints one line per flag, with its names and value padded to 24 columns before the help text. A
// required value appears as "--timeout DURATION"; one that may be left out appears in brackets, as
// in "--wait-rate-limit[=DURATION]".
std::string formatFlags(const std::vector<flagSpec>& flags) {
  std::string out;
  for (const auto& f : flags) {
    std::string text;
    if (!f.shortName.empty()) text = "-" + f.shortName + ", ";
    text += "--" + f.name;
    if (f.kind == flagKind::string) {
      text += " " + f.arg;
    } else if (f.kind == flagKind::optionalString || f.kind == flagKind::inlineString) {
      text += "[=" + f.arg + "]";
    }
    out += "  " + base::padRight(text, 24) + " " + f.help + "\n";
  }
  return out;
}

// Accepts on and off words in any letter case, or a duration: "on" gives 60 seconds, "90s" gives
// 90 seconds and "off" disables waiting. Text that is none of these is an error quoting the input
// as it was written.
base::Result<waitRateLimit> parseWaitRateLimit(std::string_view text) {
  const std::string_view trimmed = base::trimSpace(text);
  const std::string lowered = base::toLower(trimmed);
  // Empty text belongs to the on words because a bare --wait-rate-limit arrives that way.
  if (lowered.empty() || lowered == "on" || lowered == "yes" || lowered == "true") {
    return waitRateLimit{true, std::chrono::seconds(60)};
  }
  if (lowered == "0" || lowered == "no" || lowered == "off" || lowered == "none" ||
      lowered == "false") {
    return waitRateLimit{};
  }
  auto d = base::parseDuration(trimmed);
  if (!d.ok()) {
    return base::newError(
        fmt::format("expected off or a duration such as 30s, got {}", base::quote(text)));
  }
  // Durations of zero or less switch waiting off instead of being refused, so "0s" acts like
  // "off".
  if (*d <= base::Duration(0)) return waitRateLimit{};
  return waitRateLimit{true, *d};
}

// A missing flag and one given an empty value both read as ""; has() tells them apart.
std::string invocation::flag(std::string_view name) const {
  auto it = flags.find(std::string(name));
  return it == flags.end() ? std::string() : it->second;
}

bool invocation::has(std::string_view name) const {
  auto it = set.find(std::string(name));
  return it != set.end() && it->second;
}

// False for a missing flag as well as for one given as --name=false.
bool invocation::boolFlag(std::string_view name) const {
  return flag(name) == "true";
}

// There are three outcomes: not given, given with a value, or given with fail set. Callers must
// look at fail before using value, since text that is no integer still sets given.
intFlagResult invocation::intFlag(std::string_view name) const {
  intFlagResult r;
  if (!has(name)) return r;
  r.given = true;
  const std::string raw = flag(name);
  if (auto n = base::parseInt(base::trimSpace(raw))) {
    r.value = *n;
  } else {
    r.fail = usageError("--{} must be an integer, got {}", name, base::quote(raw));
  }
  return r;
}

}  // namespace tessolvane
