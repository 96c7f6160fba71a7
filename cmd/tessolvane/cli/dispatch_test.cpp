/*
 * Sends whole command lines through the dispatcher and checks the exit code and both output
 * streams. probeTable supplies a few commands that print what they were given or fail on request,
 * and runProbe builds a fresh ProbeEnv for each call, so no output or variable carries over
 * between cases. The tests cover usage refusals, the choice between text and JSON, help and
 * version routing, the ways a running command can end, and the words taken as a help topic.
 */
#include "cmd/tessolvane/cli/dispatch.hpp"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "cmd/tessolvane/testing/probe_env.hpp"

namespace tessolvane {
namespace {

using testing::ProbeEnv;
using Words = std::vector<std::string>;

// Spelled out instead of built from rootUsage, so a change to that constant fails here until this
// text is changed too.
constexpr const char* rootHint =
    "usage: tessolvane <command> [arguments] [--json] [--api-key KEY] [--base-url URL] [--quiet]";

// Built on the first call and shared by later ones, so the run functions must keep no state
// between command lines.
const commandList& probeTable() {
  static const commandList table = [] {
    commandList t;
    t.push_back(command{.name = "version",
                        .usage = "tessolvane version",
                        .run = [](const base::Context&, invocation& inv) {
                          // Prints the mode the dispatcher settled on, which lets a test see the
                          // decision itself.
                          inv.out.printf("version json={}\n", inv.out.json);
                          return base::Error();
                        }});
    t.push_back(command{.name = "reference",
                        .usage = "tessolvane reference",
                        .run = [](const base::Context&, invocation& inv) {
                          inv.out.printf("reference json={}\n", inv.out.json);
                          return base::Error();
                        }});
    // The first argument picks the outcome: a usage failure, a silent exit, a plain error, a
    // thrown bad_alloc or a long wait. Any other word is printed together with the parsed flag
    // values.
    t.push_back(command{.name = "serp",
                        .usage = "tessolvane serp <query> --country CODE",
                        .help = "serp help",
                        .flags = {{"country", "", flagKind::string, "CODE", "market", ""}},
                        .run = [](const base::Context& ctx, invocation& inv) -> base::Error {
                          const std::string what = inv.args.empty() ? "" : inv.args[0];
                          if (what == "usage")
                            return usageError("--depth must be between 1 and 100").err();
                          // Wrapped in an outer error on purpose: the dispatcher has to find the
                          // silentExit inside it and still return 3.
                          if (what == "silent")
                            return base::wrap("outer", base::make<silentExit>(3));
                          if (what == "boom") return base::newError("boom");
                          if (what == "oom") throw std::bad_alloc();
                          // An hour is far beyond a test's run time, so this returns early only if
                          // the context ends the wait.
                          if (what == "wait") return inv.env->wait(ctx, std::chrono::hours(1));
                          inv.out.printf("serp {} country={} timeout={}\n", what,
                                         inv.flag("country"), inv.globals.timeout.count());
                          return {};
                        }});
    // With toolArgs set, runEntry turns named flags into key=value words before it parses.
    // Printing one argument per line shows their form and order.
    t.push_back(command{.name = "brief",
                        .usage = "tessolvane brief <keyword>",
                        .toolArgs = true,
                        .run = [](const base::Context&, invocation& inv) {
                          for (const auto& a : inv.args) inv.out.printf("{}\n", a);
                          return base::Error();
                        }});
    // The group and its subcommand are separate entries. The group has no run function, because
    // runEntry answers it with help or a refusal before it would call one.
    t.push_back(command{.name = "runs",
                        .usage = "tessolvane runs <command>",
                        .help = "runs group help",
                        .group = true});
    t.push_back(command{.name = "runs list",
                        .usage = "tessolvane runs list",
                        .run = [](const base::Context&, invocation& inv) {
                          inv.out.printf("listed\n");
                          return base::Error();
                        }});
    return t;
  }();
  return table;
}

struct Outcome {
  int code;
  std::string out, err;
};

// `json` only says that standard output is not a terminal. That makes JSON the default, which a
// flag in `words` or the value in `outputEnv` can still override.
Outcome runProbe(const Words& words, bool json = false, std::string outputEnv = "") {
  ProbeEnv p;
  p.e.stdoutTTY = !json;
  // An empty `outputEnv` adds no variable at all, instead of adding an empty one.
  if (!outputEnv.empty()) p.vars["TESSOLVANE_OUTPUT"] = outputEnv;
  int code = p.run(words, probeTable());
  return {code, p.out.str(), p.err.str()};
}

TEST(Dispatch, UsageFailuresInText) {
  struct Case {
    Words words;
    // The hint shows how far the command was recognized: the root usage when none was, otherwise
    // the usage of the group or command. In `--timeout runs list` the flag takes `runs` as its
    // value, `list` is left as an unknown command, and so the root usage appears.
    std::string error, hint;
  } cases[] = {
      {{"--bogus"}, "unknown flag --bogus", rootHint},
      {{"nosuch", "word"},
       "unknown command \"nosuch\"; run `tessolvane --help` for the list of commands",
       rootHint},
      {{"runs"},
       "runs needs a subcommand; see `tessolvane runs --help`",
       "usage: tessolvane runs <command>"},
      {{"runs", "nosuch"},
       "unknown runs command \"nosuch\"; see `tessolvane runs --help`",
       "usage: tessolvane runs <command>"},
      {{"runs", "--", "nosuch"},
       "unknown runs command \"nosuch\"; see `tessolvane runs --help`",
       "usage: tessolvane runs <command>"},
      {{"serp", "x", "--nosuch"},
       "unknown flag --nosuch",
       "usage: tessolvane serp <query> --country CODE"},
      {{"brief", "shoes", "--nosuch"},
       "unknown flag --nosuch; pass tool arguments as key=value (country=GB) or as --name VALUE "
       "for country, language, location, device, depth and the like",
       "usage: tessolvane brief <keyword>"},
      // A word taken as the command right after a flag is never shown: it may be the flag's value.
      {{"--wait-rate-limit", "30s", "serp", "shoes"},
       "--wait-rate-limit takes its value only after \"=\" (--wait-rate-limit=DURATION)",
       rootHint},
      {{"--country", "GB", "serp", "shoes"},
       "--country goes after the command: tessolvane <command> ... --country CODE",
       rootHint},
      {{"--nosuch", "GB", "serp"}, "unknown flag --nosuch", rootHint},
      {{"runs", "--nosuch", "GB"}, "unknown flag --nosuch", "usage: tessolvane runs <command>"},
      {{"--timeout", "runs", "list"},
       "unknown command \"list\": \"runs\" was read as the value of --timeout; give --timeout "
       "its value, then the command",
       rootHint},
      {{"--quiet", "nosuch"},
       "unknown command \"nosuch\"; run `tessolvane --help` for the list of commands",
       rootHint},
      {{"serp", "usage"},
       "--depth must be between 1 and 100",
       "usage: tessolvane serp <query> --country CODE (see `tessolvane serp --help`)"},
  };
  for (const auto& c : cases) {
    Outcome o = runProbe(c.words);
    EXPECT_EQ(o.code, 2) << c.error;
    // Compared as a whole, so any extra output fails. For `--country GB serp shoes` this also
    // proves that "GB" is not repeated in the refusal.
    EXPECT_EQ(o.err, "error: " + c.error + "\nhint: " + c.hint + "\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST(Dispatch, UsageFailureAsJSONDocument) {
  // `--quiet` does not hold back the failure: the document still goes to standard output, and
  // standard error stays empty.
  Outcome o = runProbe({"--bogus", "--quiet"}, /*json=*/true);
  EXPECT_EQ(o.code, 2);
  // Fixes the key order and the two-space indentation as well as the values.
  EXPECT_EQ(o.out, std::string("{\n  \"error\": {\n    \"type\": \"usage_error\",\n    "
                               "\"message\": \"unknown flag --bogus\",\n    \"hint\": \"") +
                       rootHint + "\"\n  },\n  \"exit_code\": 2,\n  \"ok\": false\n}\n");
  EXPECT_EQ(o.err, "");
  // The raw words decide the mode even though they could not be parsed.
  EXPECT_EQ(runProbe({"serp", "--nosuch", "--json"}).out.substr(0, 1), "{");
  // The flag beats the missing terminal, so the failure is written as text to standard error and
  // nothing reaches standard output.
  EXPECT_EQ(runProbe({"serp", "--nosuch", "--json=false"}, true).out, "");
}

// The order of precedence is the flag, then TESSOLVANE_OUTPUT, then whether standard output is a
// terminal.
TEST(Dispatch, OutputModeRules) {
  // The timeout prints in nanoseconds, so 300000000000 is the default of five minutes.
  EXPECT_EQ(runProbe({"serp", "a"}).out, "serp a country= timeout=300000000000\n");
  EXPECT_EQ(runProbe({"version"}, /*json=*/true).out, "version json=true\n");
  EXPECT_EQ(runProbe({"version"}, false).out, "version json=false\n");
  EXPECT_EQ(runProbe({"version", "--json"}).out, "version json=true\n");
  // All three sources are present: the flag says text, while the variable and the missing terminal
  // say JSON. The flag wins.
  EXPECT_EQ(runProbe({"version", "--json=false"}, true, "json").out, "version json=false\n");
  // The variable's value is matched without regard to case or surrounding spaces.
  EXPECT_EQ(runProbe({"version"}, false, " JSON ").out, "version json=true\n");
  EXPECT_EQ(runProbe({"version"}, true, "Human").out, "version json=false\n");
  // A value that names no mode is ignored, and the missing terminal decides.
  EXPECT_EQ(runProbe({"version"}, true, "yaml").out, "version json=true\n");
}

TEST(Dispatch, VersionAndHelpRouting) {
  EXPECT_EQ(runProbe({"-v"}).out, "version json=false\n");
  EXPECT_EQ(runProbe({"--json", "-v"}).out, "version json=true\n");
  // serp's own function is not called: runEntry starts a second run for `version` and passes the
  // resolved mode as an explicit --json flag.
  EXPECT_EQ(runProbe({"serp", "--version"}, true).out, "version json=true\n");
  EXPECT_EQ(runProbe({"serp", "--version"}, false).out, "version json=false\n");
  // Without a topic, --json leads to a second run with the words `reference --json`, so the mode
  // is JSON although standard output is a terminal here.
  EXPECT_EQ(runProbe({"help", "--json"}).out, "reference json=true\n");
  EXPECT_EQ(runProbe({"runs", "list", "--q"}).out, "listed\n");
  EXPECT_EQ(runProbe({"--timeout", "90s", "serp", "shoes"}).out,
            "serp shoes country= timeout=90000000000\n");
  // Accepted before the command because the value is part of the flag word. `--country GB` in the
  // same place is refused, as "GB" could be the command.
  EXPECT_EQ(runProbe({"--country=GB", "serp", "shoes"}).out,
            "serp shoes country=GB timeout=300000000000\n");
  // "-5" is taken as the value of --depth although it starts with a dash, and `x=1` passes through
  // unchanged after the converted flags.
  EXPECT_EQ(runProbe({"brief", "--country", "GB", "--depth", "-5", "x=1"}).out,
            "country=GB\ndepth=-5\nx=1\n");
  // Root help in every form, exit 0, nothing on standard error.
  for (const Words& w : {Words{}, Words{"--json"}, Words{"-h"}, Words{"--help"}, Words{"--", "-v"},
                         Words{"--version=true"}, Words{"--", "x"}}) {
    // Run without a terminal to show that root help stays text where other output would be JSON.
    // `--version=true` lands here because asksVersion compares whole words, and `-- -v` because it
    // stops at "--".
    Outcome o = runProbe(w, true);
    EXPECT_EQ(o.code, 0);
    EXPECT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.substr(0, 1) == "{", false);
    EXPECT_EQ(o.err, "");
  }
  Outcome groupHelp = runProbe({"runs", "--help"});
  EXPECT_EQ(groupHelp.code, 0);
  EXPECT_NE(groupHelp.out.find("runs group help"), std::string::npos);
  // Help wins when both flags are given, since runEntry takes the version branch only if help was
  // not asked for.
  Outcome serpHelp = runProbe({"serp", "--version", "--help"});
  EXPECT_NE(serpHelp.out.find("serp help"), std::string::npos);
}

TEST(Dispatch, RunOutcomes) {
  Outcome silent = runProbe({"serp", "silent"}, true);
  // A silent exit carries nothing but its code: no failure document is written, even in JSON mode.
  EXPECT_EQ(silent.code, 3);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
  Outcome boom = runProbe({"serp", "boom"});
  EXPECT_EQ(boom.code, 1);
  // There is no hint line, because the command's usage is added to usage errors only.
  EXPECT_EQ(boom.err, "error: boom\n");
  // Running out of memory is a failure like any other, in both modes.
  Outcome oom = runProbe({"serp", "oom"});
  EXPECT_EQ(oom.code, 1);
  EXPECT_EQ(oom.err, "error: out of memory: the command needs more memory than is available\n");
  // The exception is caught inside runEntry and turned into an ordinary failure, so it follows
  // --json as well.
  Outcome oomJSON = runProbe({"serp", "oom", "--json"});
  EXPECT_EQ(oomJSON.code, 1);
  EXPECT_NE(oomJSON.out.find("\"message\": \"out of memory"), std::string::npos) << oomJSON.out;
}

TEST(Dispatch, CancelEndsAWaitAtOnce) {
  ProbeEnv p;
  p.e.stdoutTTY = true;
  base::Context ctx = base::Context::background().withCancel();
  std::thread canceller([&] {
    // The pause makes it likely that the command is already waiting when the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.cancel();
  });
  int code = p.run({"serp", "wait"}, probeTable(), ctx);
  // Joined before the checks: the thread holds a reference to the local `ctx`, and destroying a
  // std::thread that is still joinable terminates the program.
  canceller.join();
  // A canceled wait is a runtime failure with code 1, unlike a usage error, which gives 2.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(p.err.str(), "error: canceled\n");
}

// Two rows traced: in `--api-key = k` the "=" is consumed but the value is still awaited, so `k`
// goes too and the loop stops. In `a --depth -5 -5` the flag takes the first "-5", and the second
// stays in the topic because a negative number is not a flag word.
TEST(Dispatch, Positionals) {
  struct Case {
    Words words, topic;
  } cases[] = {
      // A global value flag's value word is the flag's, whatever it looks like.
      {{"--api-key", "k", "a", "--timeout=9s", "b", "-base-url", "--", "c"}, {"a", "b", "c"}},
      {{"a", "--api-key", "--json", "b"}, {"a", "b"}},
      // Any other flag may have taken the next word as its value, unless that word is a flag
      // word or "--"; a negative number is a value.
      {{"a", "--country", "GB", "b"}, {"a", "b"}},
      {{"a", "--apikey", "k", "--api_key", "k", "-x", "k"}, {"a"}},
      {{"--x", "--country", "GB", "a"}, {"a"}},
      {{"a", "--x", "--", "b"}, {"a", "b"}},
      {{"a", "--depth", "-5", "-5"}, {"a", "-5"}},
      // Global flags that take no value word.
      {{"--json", "a", "-q", "b", "--wait-rate-limit", "c", "-h", "d"}, {"a", "b", "c", "d"}},
      // The value written in the flag word; after an "=" with nothing behind it, or a value word
      // that is empty or "=", the value is still to come.
      {{"a", "--apikey=k", "b", "--api-key:k", "c", "--api-key k", "d"}, {"a", "b", "c", "d"}},
      {{"a", "--apikey=", "k", "--api-key=", "k", "--api-key", "=", "k", "--x", "", "k"}, {"a"}},
      {{"a", "--api-key=", "--json", "b"}, {"a", "b"}},
      // "--" shields nothing: a key after it is as much the flag's as before.
      {{"--", "a", "--api-key", "k", "--apikey", "k", "--", "-5"}, {"a", "-5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(positionals(c.words), c.topic) << ::testing::PrintToString(c.words);
  }
}

// `help` with flags it does not know: their values are no words of the topic, the topic's help
// is printed in text and in JSON mode, and a topic that remains unknown is refused without them.
TEST(Dispatch, HelpLeavesOutWhatAFlagMayHaveTaken) {
  // Taken from a plain `help serp`, so the rows below check that extra flags change nothing in the
  // text.
  const std::string serpHelp = runProbe({"help", "serp"}).out;
  // An ASSERT, because the rows below would mean nothing if this reference text were wrong. rfind
  // with position 0 matches only at the start.
  ASSERT_EQ(serpHelp.rfind("Usage:\n  tessolvane serp", 0), 0u) << serpHelp;
  // Searched for in both streams after each case, so neither help nor a refusal may repeat it.
  const std::string key = "sk_live_51HxPROBEsecret";
  struct Case {
    Words words;
    // Each row fills one of the two; a filled `error` switches the loop to the checks for a
    // refusal.
    std::string out, error;  // what is printed, or the refusal's message
  } cases[] = {
      {{"help", "serp", "--apikey", key}, serpHelp, ""},
      {{"help", "--apikey", key, "serp"}, serpHelp, ""},
      {{"help", "serp", "--api_key", key}, serpHelp, ""},
      {{"help", "serp", "-api-key", key}, serpHelp, ""},
      {{"help", "serp", "--country", "GB"}, serpHelp, ""},
      {{"help", "serp", "--apikey=", key}, serpHelp, ""},
      {{"help", "--", "serp", "--apikey", key}, serpHelp, ""},
      // A flag before "help" never takes the topic.
      {{"--nosuch", "help", "serp"}, serpHelp, ""},
      {{"--api-key", "", "help", "serp"}, serpHelp, ""},
      {{"help", "runs", "--x", key, "list"}, runProbe({"help", "runs", "list"}).out, ""},
      // No topic left: the root help.
      {{"help", "--apikey", key}, runProbe({"help"}).out, ""},
      {{"help", "serp", "--apikey", key, "nosuch"}, "", "unknown command \"serp nosuch\""},
  };
  for (const auto& c : cases) {
    // Help text must be the same in both modes; only a refusal changes its form and its stream.
    for (const bool json : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.words) + (json ? " json" : " text"));
      const Outcome o = runProbe(c.words, json);
      if (c.error.empty()) {
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
      } else {
        EXPECT_EQ(o.code, 2);
        std::string quoted;  // as the JSON failure writes the message
        for (const char ch : c.error)
          quoted += ch == '"' ? std::string("\\\"") : std::string(1, ch);
        // The closing quote in the pattern means that the message must end there, so no flag value
        // can trail the topic.
        if (json) {
          EXPECT_NE(o.out.find("\"message\": \"" + quoted + "\""), std::string::npos) << o.out;
        } else {
          // The line break and "hint: " fix the end of the message, while the wording of the hint
          // is left open.
          EXPECT_EQ(o.err.rfind("error: " + c.error + "\nhint: ", 0), 0u) << o.err;
        }
      }
      EXPECT_EQ(o.out.find(key), std::string::npos) << o.out;
      EXPECT_EQ(o.err.find(key), std::string::npos) << o.err;
    }
  }
  // With --json and no topic left, the reference.
  EXPECT_EQ(runProbe({"help", "--apikey", key, "--json"}).out, "reference json=true\n");
  // A topic that remains outweighs --json: the output is the text help, not the reference.
  EXPECT_EQ(runProbe({"help", "serp", "--apikey", key, "--json"}).out, serpHelp);
}

}  // namespace
}  // namespace tessolvane
