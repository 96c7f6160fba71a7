// The run function of `backlinks`: every check locally, then one backlinks call per view, with a
// summed credit line when there are several in text mode.
#include "cmd/tessolvane/research/backlinks/backlinks.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/research/domain/domain.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/backlinks.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// A view as typed with every "-" turned into "_" (not trimmed, not lowered).
std::string viewName(std::string_view typed) {
  std::string v(typed);
  for (char& c : v) {
    if (c == '-') c = '_';
  }
  return v;
}

}  // namespace

bool backlinksListView(std::string_view view) {
  return view != "overview" && view != "summary" && view != "history";
}

base::Error runBacklinks(const base::Context& ctx, invocation& inv) {
  // A blank word is no target: refused like a missing one, before anything is sent.
  if (inv.args.size() != 1 || base::trimSpace(inv.args[0]).empty()) {
    return usageError("backlinks needs exactly one domain or URL; see: tessolvane backlinks --help")
        .err();
  }
  const bool stored = inv.boolFlag("stored");
  if (stored && inv.boolFlag("refresh")) {
    return usageError("--stored and --refresh cannot be used together").err();
  }

  json::Value shared = json::Value::map();
  shared.set("target", std::string(base::trimSpace(inv.args[0])));
  if (stored) shared.set("measure", false);
  if (inv.boolFlag("refresh")) shared.set("refresh", true);

  if (inv.has("subdomains")) {
    std::optional<bool> sub = base::parseBool(inv.flag("subdomains"));
    if (!sub) return usageError("--subdomains must be true or false").err();
    shared.set("subdomains", *sub);
  }

  json::Value listOptions = json::Value::map();
  if (inv.has("sort")) listOptions.set("sort", inv.flag("sort"));
  if (inv.boolFlag("one-per-domain")) listOptions.set("one_per_domain", true);
  if (inv.boolFlag("dofollow")) listOptions.set("dofollow_only", true);

  struct numberFlag {
    std::string_view flag;
    std::string_view arg;
  };
  for (const numberFlag& f : {numberFlag{"max-spam", "max_spam_score"},
                              numberFlag{"limit", "limit"}, numberFlag{"offset", "offset"}}) {
    if (!inv.has(f.flag)) continue;
    std::optional<int64_t> n = base::parseInt(inv.flag(f.flag));
    if (!n || *n < 0) return usageError("--{} must be a whole number", f.flag).err();
    listOptions.set(std::string(f.arg), static_cast<long long>(*n));
  }

  const bool viewGiven = inv.has("view");
  const std::string view = viewGiven ? viewName(inv.flag("view")) : std::string();
  const bool audit = viewGiven && view == "audit";
  const bool disavow = inv.boolFlag("disavow");
  const bool gapWith = inv.has("gap-with");

  if (disavow && !audit) {
    return usageError("--disavow prints the backlink audit's disavow file; add --view audit").err();
  }
  if (audit) {
    if (gapWith || inv.boolFlag("show-link-farms") || inv.has("sort") ||
        inv.boolFlag("one-per-domain") || inv.boolFlag("dofollow") || inv.has("max-spam") ||
        inv.has("limit")) {
      return usageError(
                 "the audit always checks one link per linking site, riskiest first, 100 a page: "
                 "leave out --gap-with, --sort, --one-per-domain, --dofollow, --max-spam and "
                 "--limit (--offset 100, 200 \u2026 pages)")
          .err();
    }
    if (disavow) {
      if (inv.globals.jsonSet && inv.globals.json) {
        return usageError(
                   "--disavow prints the file as text; leave out --json (the JSON answer holds it "
                   "as audit.disavow_file)")
            .err();
      }
      inv.out.json = false;
    }
  }

  std::vector<std::string> views;
  if (gapWith) {
    if (viewGiven && view != "link_gap") {
      return usageError("--gap-with is its own view; leave out --view").err();
    }
    if (inv.boolFlag("one-per-domain") || inv.boolFlag("dofollow") || inv.has("sort")) {
      return usageError(
                 "--one-per-domain, --dofollow and --sort apply to the backlinks list, not to "
                 "--gap-with")
          .err();
    }
    if (inv.boolFlag("show-link-farms")) listOptions.set("show_link_farms", true);
    shared.set("compare_to", std::string(base::trimSpace(inv.flag("gap-with"))));
    views = {"link_gap"};
  } else {
    if (viewGiven && view == "link_gap") {
      return usageError("the link gap needs --gap-with YOUR-DOMAIN").err();
    }
    if (inv.boolFlag("show-link-farms")) {
      return usageError("--show-link-farms applies to the backlink gap; add --gap-with YOUR-DOMAIN")
          .err();
    }
    if (viewGiven) {
      views = {view};
    } else if (inv.out.json) {
      views = {"overview"};
    } else {
      views = {"overview", "backlinks"};
    }
  }

  if (const int64_t limit = inv.globals.maxCredits; limit > 0) {
    int64_t sum = 0;
    for (const std::string& v : views) {
      json::Value probe = json::Value::map();
      probe.set("view", v);
      if (stored) probe.set("measure", false);
      sum += estimateCredits("backlinks", probe).credits;
    }
    if (sum > limit) {
      return usageError(
                 "--max-credits {} would be exceeded: this can cost up to {} credits; nothing was "
                 "spent",
                 limit, sum)
          .err();
    }
  }

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  if (base::Error err = allowOlderIfOffered(ctx, inv, *conn->client, "backlinks", shared)) {
    return err;
  }

  std::optional<runningTotal> total;
  if (views.size() > 1 && !inv.out.json) total.emplace(inv.out);

  // The disavow file is the command's whole output: when none can be made the command fails,
  // so a redirect never leaves an empty file behind a success.
  std::string noDisavowFile;
  const renderer render =
      disavow ? renderer([&noDisavowFile](const output& out, std::string_view data) {
        return renderDisavowFile(out, data, noDisavowFile);
      })
              : renderer(renderBacklinks);
  for (const std::string& v : views) {
    json::Value args = json::Value::map();
    args.set("view", v);
    for (const json::Member& m : shared.members()) args.set(m.first, m.second);
    if (backlinksListView(v)) {
      for (const json::Member& m : listOptions.members()) args.set(m.first, m.second);
    }
    if (base::Error err = invokeTool(ctx, inv, *conn->client, "backlinks", args, render)) {
      return err;
    }
  }
  if (!noDisavowFile.empty()) return base::newError(noDisavowFile);
  return {};
}

}  // namespace tessolvane
