/*
 * Pins the flag syntax by feeding word lists to the parser functions and comparing what comes
 * back. The words follow the order of a real call: splitCommand finds the command words,
 * toolFlagArguments rewrites tool flags as key=value, and parseFlags fills an invocation or a
 * failure. The remaining tests cover the lenient scan, the help layout, and the wait and integer
 * values. Refusal texts are compared word for word, so a reworded message needs its row changed
 * too.
 */
#include "cmd/tessolvane/cli/flags.hpp"

#include <gtest/gtest.h>

namespace tessolvane {
namespace {

using Words = std::vector<std::string>;

// A group and its subcommand are separate entries, and the subcommand's name holds both words.
// That lets {"runs", "--json", "list", "x"} resolve to "runs list" although a flag stands between
// the two words.
commandList probeTable() {
  commandList t;
  t.push_back(command{.name = "serp"});
  t.push_back(command{.name = "runs", .group = true});
  t.push_back(command{.name = "runs list"});
  return t;
}

// Three flag kinds are enough to show how each treats the next word: a string flag takes it, a
// boolean leaves it, and the optional api-key stays empty when another flag follows.
const std::vector<flagSpec> commandFlags = {
    {"country", "", flagKind::string, "CODE", "market", ""},
    {"input", "", flagKind::string, "FILE", "arguments file", ""},
    {"api-key", "", flagKind::optionalString, "KEY", "key", ""},
    {"all", "a", flagKind::boolean, "", "everything", ""},
};

TEST(Flags, LooksLikeFlag) {
  // A dash before anything but a number makes a flag, so "-inf" and "-.x" count as flags.
  for (const char* w : {"-x", "--json", "-json", "--", "-inf", "-.x"})
    EXPECT_TRUE(looksLikeFlag(w)) << w;
  // Negative numbers and a lone dash are ordinary words, which is what lets `--depth -5` and
  // `--input -` take them as values.
  for (const char* w : {"-5", "-1.5", "-1e3", "-0.25", "-", "x", ""})
    EXPECT_FALSE(looksLikeFlag(w)) << w;
}

// Only the global flags are known at this stage. --timeout takes 90s with it, but --country is a
// command's own flag, so GB becomes the command word and serp moves to the rest. --wait-rate-limit
// takes a value only after "=", so a separate 30s is read as a command word as well.
TEST(Flags, SplitCommand) {
  const commandList t = probeTable();
  struct Case {
    Words in, words, rest;
  } cases[] = {
      {{"--timeout", "90s", "serp", "shoes"}, {"serp"}, {"--timeout", "90s", "shoes"}},
      {{"--wait-rate-limit", "30s", "serp"}, {"30s"}, {"--wait-rate-limit", "serp"}},
      {{"--country", "GB", "serp", "shoes"}, {"GB"}, {"--country", "serp", "shoes"}},
      {{"runs", "--json", "list", "x"}, {"runs", "list"}, {"--json", "x"}},
      {{"nosuch", "word"}, {"nosuch"}, {"word"}},
      {{"--", "-v"}, {}, {"--", "-v"}},
      {{"--json"}, {}, {"--json"}},
  };
  for (const auto& c : cases) {
    splitResult r = splitCommand(t, c.in);
    EXPECT_EQ(r.words, c.words);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(Flags, ToolFlagArguments) {
  struct Case {
    Words in, out;
  } cases[] = {
      {{"--country", "GB"}, {"country=GB"}},
      {{"--country=GB"}, {"country=GB"}},
      {{"--page-url", "https://x"}, {"page_url=https://x"}},
      {{"--foo-bar=1"}, {"foo_bar=1"}},
      {{"--depth", "-5"}, {"depth=-5"}},
      {{"--input", "-"}, {"--input", "-"}},
      {{"--nosuch", "x"}, {"--nosuch", "x"}},
      {{"--limit", "--json"}, {"--limit", "--json"}},
      {{"--timeout", "9s", "q"}, {"--timeout", "9s", "q"}},
      {{"--", "--country", "GB"}, {"--", "--country", "GB"}},
  };
  const std::vector<flagSpec> flags = {{"input", "", flagKind::string, "FILE", "", ""}};
  for (const auto& c : cases) EXPECT_EQ(toolFlagArguments(c.in, flags), c.out);
}

// An unknown flag is named up to the first "=", ":" or white space, including the no-break and
// ideographic spaces. Known flags with a bad value do quote it, as in --json=maybe.
TEST(Flags, ParseRefusals) {
  struct Case {
    Words in;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "unknown flag --bogus"},
      {{"-json"}, "unknown flag -json"},
      {{"-country"}, "unknown flag -country"},
      {{"-foo"}, "unknown flag -foo (long flags use two dashes)"},
      {{"-x"}, "unknown flag -x"},
      {{"--Country", "GB"}, "unknown flag --Country"},
      // The value typed with an unknown flag is never repeated.
      {{"--key=sk_live_1"}, "unknown flag --key"},
      {{"--api-key:sk_live_1"}, "unknown flag --api-key"},
      {{"-key=sk_live_1"}, "unknown flag -key (long flags use two dashes)"},
      {{"-json=sk_live_1"}, "unknown flag -json"},
      {{"--x.y=sk_live_1"}, "unknown flag --x.y"},
      {{"--=sk_live_1"}, "unknown flag --"},
      // One word with white space in it: the flag ends where the white space begins.
      {{"--api-key sk_live_1"}, "unknown flag --api-key"},
      {{"--api-key\tsk_live_1"}, "unknown flag --api-key"},
      {{"--api-key\u00a0sk_live_1"}, "unknown flag --api-key"},
      {{"--clé\u3000sk=live"}, "unknown flag --clé"},
      {{"--json=maybe"}, "--json expects true or false, got \"maybe\""},
      {{"--country"}, "--country needs a value"},
      {{"--timeout", "0s"}, "--timeout must be a positive duration such as 90s or 5m, got \"0s\""},
      {{"--timeout=-5m"}, "--timeout must be a positive duration such as 90s or 5m, got \"-5m\""},
      {{"--wait-timeout=x"}, "--wait-timeout must be a positive duration such as 30m, got \"x\""},
      {{"--max-credits", "0"}, "--max-credits must be a positive number of credits, got \"0\""},
      {{"--verbosity", "loud"}, "--verbosity must be concise or full, got \"loud\""},
      {{"--idempotency-key", "   "}, "--idempotency-key must be 1-256 characters"},
      {{"--wait-rate-limit=soon"},
       "--wait-rate-limit: expected off or a duration such as 30s, got \"soon\""},
  };
  // Each refusal must share exit code 2, the type usage_error and an empty hint, so the rows
  // differ in message alone.
  for (const auto& c : cases) {
    parseResult r = parseFlags(c.in, commandFlags);
    // An ASSERT, because the lines below dereference the failure.
    ASSERT_TRUE(r.fail.has_value()) << c.message;
    EXPECT_EQ(r.fail->Message, c.message);
    EXPECT_EQ(r.fail->Exit, 2);
    EXPECT_EQ(r.fail->Type, "usage_error");
    EXPECT_EQ(r.fail->Hint, "");
  }
}

// One long command line checks how neighbouring words affect each other, so moving a word can
// change the meaning of the next.
TEST(Flags, ParseValues) {
  parseResult r = parseFlags({"shoes", "--q", "--json=false", "--timeout", "90s", "-a", "-5",
                              "--concise", "--verbosity", " FULL ", "--api-key", "--no-wait",
                              "--input", "-", "--wait-rate-limit", "30s", "--", "--country"},
                             commandFlags);
  // The streamed message is evaluated only when the assertion fails, which is when there is a
  // failure to read.
  ASSERT_FALSE(r.fail.has_value()) << r.fail->Message;
  const invocation& inv = r.inv;
  // "-5" follows the boolean -a and is left as an argument, 30s is not taken by --wait-rate-limit,
  // and --country after "--" is plain text.
  EXPECT_EQ(inv.args, (Words{"shoes", "-5", "30s", "--country"}));
  EXPECT_TRUE(inv.globals.quiet);
  EXPECT_FALSE(inv.globals.json);
  // An explicit --json=false still counts as given, which resolveJSON needs to tell it from no
  // flag at all.
  EXPECT_TRUE(inv.globals.jsonSet);
  EXPECT_EQ(inv.globals.timeout, std::chrono::seconds(90));
  // The value is trimmed and lowered, and it replaces the earlier --concise because the last one
  // wins.
  EXPECT_EQ(inv.globals.verbosity, "full");
  // Shows that --api-key did not swallow --no-wait as its value.
  EXPECT_TRUE(inv.globals.noWait);
  EXPECT_TRUE(inv.globals.waitRateLimitSet);
  EXPECT_EQ(inv.globals.waitRateLimit, "");
  EXPECT_EQ(inv.flag("all"), "true");
  // has() tells a flag given without a value from one not given, where flag() alone returns an
  // empty string for the first.
  EXPECT_TRUE(inv.has("api-key"));
  EXPECT_EQ(inv.flag("api-key"), "");
  EXPECT_EQ(inv.flag("input"), "-");
  EXPECT_FALSE(inv.has("country"));

  // 256 ASCII bytes pass; 256 two-byte letters do not.
  std::string ascii(256, 'k'), wide;
  // Each letter is two bytes, so the key is 512 bytes long, twice kMaxIdempotencyKey.
  for (int i = 0; i < 256; ++i) wide += "\xc3\xa9";
  EXPECT_FALSE(parseFlags({"--idempotency-key", ascii}, {}).fail.has_value());
  EXPECT_TRUE(parseFlags({"--idempotency-key", wide}, {}).fail.has_value());
  // The same last-wins rule in the other order: --concise now overrides the earlier full.
  EXPECT_EQ(parseFlags({"--verbosity=full", "--concise"}, {}).inv.globals.verbosity, "concise");
  EXPECT_EQ(parseFlags({"--max-credits", " 12 "}, {}).inv.globals.maxCredits, 12);
}

TEST(Flags, LenientGlobals) {
  globalOptions g = lenientGlobals({"--api-key", "--json", "--quiet=false"});
  EXPECT_TRUE(g.jsonSet);
  EXPECT_TRUE(g.json);
  EXPECT_TRUE(g.quiet);
  // The scan reports no failure: the unreadable "nope" leaves json false but marked as given,
  // -quiet is not taken for --quiet, and "--" ends the scan before -q.
  g = lenientGlobals({"--json=nope", "-quiet", "--", "-q"});
  EXPECT_TRUE(g.jsonSet);
  EXPECT_FALSE(g.json);
  EXPECT_FALSE(g.quiet);
  EXPECT_TRUE(lenientGlobals({"-q"}).quiet);
}

// Labels are padded to 24 characters and followed by one space. A longer label, such as the 28
// characters of --wait-rate-limit[=DURATION], gets just that space and pushes its help text right.
// The default "5m" must not appear.
TEST(Flags, FormatFlags) {
  const std::vector<flagSpec> flags = {
      {"json", "", flagKind::boolean, "", "JSON output", ""},
      {"quiet", "q", flagKind::boolean, "", "quiet", ""},
      {"timeout", "", flagKind::string, "DURATION", "time", "5m"},
      {"wait-rate-limit", "", flagKind::inlineString, "DURATION", "wait", ""},
      {"a-very-long-flag-name-here", "", flagKind::string, "VALUE", "pushed", ""},
  };
  EXPECT_EQ(formatFlags(flags),
            "  --json                   JSON output\n"
            "  -q, --quiet              quiet\n"
            "  --timeout DURATION       time\n"
            "  --wait-rate-limit[=DURATION] wait\n"
            "  --a-very-long-flag-name-here VALUE pushed\n");
}

// An empty text or an on-word means 60 seconds, and a zero or negative duration turns waiting off
// instead of failing. On and off words ignore case and outer spaces, but duration units do not
// ignore case, so "30S" is refused.
TEST(Flags, ParseWaitRateLimit) {
  using namespace std::chrono_literals;
  struct Case {
    const char* in;
    bool wait;
    base::Duration budget;
  } cases[] = {{"", true, 60s},    {" ON ", true, 60s}, {"yes", true, 60s}, {"0", false, 0s},
               {"Off", false, 0s}, {"none", false, 0s}, {"30s", true, 30s}, {"1m30s", true, 90s},
               {"-5s", false, 0s}, {"0s", false, 0s}};
  for (const auto& c : cases) {
    auto r = parseWaitRateLimit(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r->wait, c.wait) << c.in;
    EXPECT_EQ(r->budget, c.budget) << c.in;
  }
  EXPECT_EQ(parseWaitRateLimit("30S").error().message(),
            "expected off or a duration such as 30s, got \"30S\"");
}

// The integer is read by intFlag from the stored text: " +5 " gives 5, while "5x" gives a failure
// naming the flag.
TEST(Flags, IntFlag) {
  const std::vector<flagSpec> flags = {{"limit", "", flagKind::string, "N", "", ""}};
  invocation inv = parseFlags({"--limit", " +5 "}, flags).inv;
  auto r = inv.intFlag("limit");
  EXPECT_TRUE(r.given);
  EXPECT_EQ(r.value, 5);
  EXPECT_FALSE(inv.intFlag("other").given);
  inv = parseFlags({"--limit", "5x"}, flags).inv;
  ASSERT_TRUE(inv.intFlag("limit").fail.has_value());
  EXPECT_EQ(inv.intFlag("limit").fail->Message, "--limit must be an integer, got \"5x\"");
}

}  // namespace
}  // namespace tessolvane
