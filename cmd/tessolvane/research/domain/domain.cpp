// The run functions of `domain` (one domain_overview call) and `gap` (the keyword gap against
// each competitor, or a compare on the user's keywords through the road of `call`).
#include "cmd/tessolvane/research/domain/domain.hpp"

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/domain.hpp"
#include "cmd/tessolvane/call/resilience.hpp"
#include "cmd/tessolvane/run_functions.hpp"
#include "cmd/tessolvane/research/shortcuts/shortcuts.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/call/tools.hpp"
#include "packages/base/number.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {
namespace {

// The example competitor that the gap's texts name.
constexpr std::string_view exampleCompetitor = "competitor.com";

std::string trimmed(std::string_view s) {
  return std::string(base::trimSpace(s));
}

// Trimmed, with every "-" turned into "_" (top-pages is top_pages, pt-BR is pt_BR).
std::string underscored(std::string_view s) {
  std::string out = trimmed(s);
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

// The words of `gap`, sorted.
struct gapWords {
  std::vector<std::string> plain;
  std::vector<std::string> keyValues;  // kept in the order typed
  std::vector<std::string> fromList;   // the pieces of competitor_domains words
  bool keywords = false;
  std::string country, language;
};

gapWords sortGapWords(const std::vector<std::string>& words) {
  gapWords g;
  for (const std::string& word : words) {
    if (!keyValueArgument(word)) {
      g.plain.push_back(word);
      continue;
    }
    const size_t eq = word.find('=');
    const std::string_view key = std::string_view(word).substr(0, eq);
    const std::string_view value = std::string_view(word).substr(eq + 1);
    if (key == "competitor_domains") {
      size_t start = 0;
      while (true) {
        const size_t comma = value.find(',', start);
        const std::string_view piece = value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (std::string_view t = base::trimSpace(piece); !t.empty()) g.fromList.emplace_back(t);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      continue;
    }
    if (key == "keywords") g.keywords = true;
    if (key == "country") g.country = std::string(value);
    if (key == "language") g.language = std::string(value);
    g.keyValues.push_back(word);
  }
  return g;
}

// The JSON document of a gap against several competitors.
base::Error emitGap(const output& out, const std::string& target,
                    const std::vector<std::string>& gathered, bool ok) {
  json::Value gaps = json::Value::array();
  for (const std::string& doc : gathered) gaps.push(json::Value::raw(doc));
  json::Value doc = json::Value::map();
  doc.set("gaps", std::move(gaps));
  doc.set("ok", ok);
  doc.set("target", target);
  return out.emit(doc);
}

// The keyword road: the words go to the tool competitor_gap_extractor through `call`.
base::Error keywordCompare(const base::Context& ctx, invocation& inv, const gapWords& g,
                           const std::vector<std::string>& competitors) {
  std::vector<std::string> words = {"competitor_gap_extractor"};
  if (!g.plain.empty()) words.push_back("target_domain=" + g.plain.front());
  for (const std::string& c : competitors) words.push_back("competitor_domains=" + c);
  words.insert(words.end(), g.keyValues.begin(), g.keyValues.end());
  inv.args = std::move(words);
  return runCall(ctx, inv);
}

}  // namespace

runningTotal::runningTotal(output& out) : out_(out) {
  out_.credits = std::make_shared<creditSum>();
}

runningTotal::~runningTotal() {
  if (out_.credits && out_.credits->calls > 0) out_.info("{}\n", out_.credits->line());
  out_.credits = nullptr;
}

base::Error allowOlderIfOffered(const base::Context& ctx, invocation& inv,
                                mcpclient::Client& client, const std::string& tool,
                                json::Value& args) {
  const bool allowOlder = inv.boolFlag("allow-older");
  if (!inv.boolFlag("stored") && !allowOlder) return {};
  if (base::Error err = loadCatalogue(ctx, inv, client)) return err;
  if (const mcpclient::Tool* t = findTool(inv, tool);
      t != nullptr && schemaHasProperty(t->InputSchema, "allow_older")) {
    args.set("allow_older", true);
    return {};
  }
  if (allowOlder) {
    return usageError(
               "--allow-older: this server does not offer older kept answers for {} yet; nothing "
               "was sent or spent. Run without --allow-older",
               tool)
        .err();
  }
  return {};
}

base::Error runDomain(const base::Context& ctx, invocation& inv) {
  if (inv.args.size() != 1) {
    return usageError("domain needs exactly one domain; see: tessolvane domain --help").err();
  }
  const bool stored = inv.boolFlag("stored");
  const bool refresh = inv.boolFlag("refresh");
  if (stored && refresh) return usageError("--stored and --refresh cannot be used together").err();

  json::Value args = json::Value::map();
  args.set("target", trimmed(inv.args[0]));
  for (std::string_view name : {"country", "language", "view"}) {
    if (inv.has(name)) args.set(std::string(name), underscored(inv.flag(name)));
  }

  if (inv.has("compare-to")) {
    if (const json::Value* view = args.get("view"); view != nullptr) {
      const std::string& v = view->text();
      if (v != "keyword_gap" && v != "overview" && v != "gap") {
        return usageError(
                   "--compare-to is the keyword gap view; it cannot be combined with --view {} "
                   "(leave --view out)",
                   v)
            .err();
      }
    }
    args.set("view", "keyword_gap");
    args.set("compare_to", trimmed(inv.flag("compare-to")));
  }

  for (std::string_view name : {"limit", "offset"}) {
    if (!inv.has(name)) continue;
    std::optional<int64_t> n = base::parseInt(inv.flag(name));
    if (!n || *n < 0) return usageError("--{} must be a whole number", name).err();
    args.set(std::string(name), static_cast<long long>(*n));
  }

  if (stored) args.set("measure", false);
  if (refresh) args.set("refresh", true);

  if (const int64_t limit = inv.globals.maxCredits; limit > 0) {
    const creditEstimate worst = estimateCredits("domain_overview", args);
    if (worst.credits > limit) {
      return usageError(
                 "--max-credits {} would be exceeded: this can cost up to {} credits; nothing was "
                 "spent",
                 limit, worst.credits)
          .err();
    }
  }

  auto conn = connect(inv);
  if (!conn.ok()) return conn.error();
  if (base::Error err = allowOlderIfOffered(ctx, inv, *conn->client, "domain_overview", args)) {
    return err;
  }
  return invokeTool(ctx, inv, *conn->client, "domain_overview", args, renderDomain);
}

base::Error runGap(const base::Context& ctx, invocation& inv) {
  const gapWords g = sortGapWords(inv.args);
  const bool input = inv.has("input");
  if (g.plain.empty() && !input) {
    return usageError("gap needs your domain; see: tessolvane gap --help").err();
  }
  std::vector<std::string> competitors;
  if (!g.plain.empty()) competitors.assign(g.plain.begin() + 1, g.plain.end());
  competitors.insert(competitors.end(), g.fromList.begin(), g.fromList.end());

  if (g.keywords || input) return keywordCompare(ctx, inv, g, competitors);

  const std::string target = g.plain.front();
  if (competitors.empty()) {
    return usageError("gap needs a competitor: tessolvane gap {} {} (or competitor_domains={})",
                      target, exampleCompetitor, exampleCompetitor)
        .err();
  }
  for (const std::string& word : g.keyValues) {
    const std::string_view key = std::string_view(word).substr(0, word.find('='));
    if (key != "country" && key != "language") {
      return usageError(
                 "{} applies to a compare on your keywords (keywords=...); the keyword gap takes "
                 "only country and language",
                 key)
          .err();
    }
  }

  const bool several = competitors.size() >= 2;
  // Each competitor's key gets "-N" added; the longest must still be a key the flag allows.
  if (const std::string& key = inv.globals.idempotencyKey; several && !key.empty()) {
    const size_t suffix = 1 + std::to_string(competitors.size()).size();
    if (key.size() + suffix > kMaxIdempotencyKey) {
      return usageError(
                 "--idempotency-key must be 1-{} characters for a gap against {} competitors: "
                 "each competitor's call adds \"-1\" to \"-{}\" to it, and a key is at most {} "
                 "characters",
                 kMaxIdempotencyKey - suffix, competitors.size(), competitors.size(),
                 kMaxIdempotencyKey)
          .err();
    }
  }

  if (const int64_t limit = inv.globals.maxCredits; limit > 0) {
    int64_t sum = 0;
    for (const std::string& competitor : competitors) {
      json::Value args = json::Value::map();
      args.set("target", competitor);
      args.set("view", "keyword_gap");
      args.set("compare_to", target);
      sum += estimateCredits("domain_overview", args).credits;
    }
    if (sum > limit) {
      return usageError(
                 "--max-credits {} would be exceeded: the gap against {} competitors can cost up "
                 "to {} credits; nothing was spent",
                 limit, competitors.size(), sum)
          .err();
    }
  }

  const bool gather = several && inv.out.json;
  std::optional<runningTotal> total;
  if (several && !inv.out.json) total.emplace(inv.out);

  std::vector<std::string> gathered;
  for (size_t i = 0; i < competitors.size(); ++i) {
    invocation one = inv;
    one.args = {competitors[i]};
    one.flags = {{"compare-to", target}};
    one.set = {{"compare-to", true}};
    if (!g.country.empty()) {
      one.flags["country"] = g.country;
      one.set["country"] = true;
    }
    if (!g.language.empty()) {
      one.flags["language"] = g.language;
      one.set["language"] = true;
    }
    if (several && !inv.globals.idempotencyKey.empty()) {
      one.globals.idempotencyKey = fmt::format("{}-{}", inv.globals.idempotencyKey, i + 1);
    }
    std::ostringstream buffer;
    if (gather) one.out.out = &buffer;

    base::Error err = runDomain(ctx, one);

    if (gather) {
      const std::string printed = buffer.str();
      if (std::string_view doc = base::trimSpace(printed); !doc.empty()) {
        gathered.emplace_back(doc);
      }
    }
    if (err) {
      // The competitor's failure is what the command reports, even if the document could not
      // be written.
      if (gather) (void)emitGap(inv.out, target, gathered, false);
      return err;
    }
  }
  if (gather) return emitGap(inv.out, target, gathered, true);
  return {};
}

}  // namespace tessolvane
