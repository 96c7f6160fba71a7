// The crawl command: its local checks, then the plain crawl or the crawl kept with a project as a
// saved run.
#include "cmd/tessolvane/research/crawl/crawl.hpp"

#include <re2/re2.h>

#include <string>
#include <utility>
#include <vector>

#include "cmd/tessolvane/auth/credentials.hpp"
#include "cmd/tessolvane/call/arguments.hpp"
#include "cmd/tessolvane/call/max_credits.hpp"
#include "cmd/tessolvane/call/tool_call.hpp"
#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/flags.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/render/crawl.hpp"
#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"
#include "packages/mcpclient/client.hpp"

namespace tessolvane {

namespace {

// ---- The command's checks ----

base::Error refuse(std::string message) {
  // Turns a message into the error that the checks below return, with the usage-error handling of
  // the other commands.
  return usageError(std::move(message)).err();
}

// Splits at commas, blanks and line feeds; runs of them count as one.
std::vector<std::string> urlFields(std::string_view value) {
  // "a.com, b.com" gives two fields, and a value of separators alone gives none, which the caller
  // refuses. A tab is not a separator and stays inside its field.
  std::vector<std::string> out;
  std::string cur;
  for (char c : value) {
    if (c == ',' || c == ' ' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field has no separator after it and would be lost without this.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Every piece between commas, empty ones included.
std::vector<std::string> commaPieces(std::string_view value) {
  // "/a,,/b" gives "/a", an empty piece and "/b", so the caller can refuse the gap instead of
  // skipping it. An empty value gives one empty piece, hence the result has at least one entry.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // At the last piece the length is npos, which takes the rest of the value.
    out.emplace_back(value.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

bool validProjectID(std::string_view id) {
  // Static, so the pattern is compiled once, on first use. The length of 1 to 80 also rejects a
  // blank ID.
  static const RE2 pattern("^[a-zA-Z0-9_-]{1,80}$");
  // Passes pointer and length because a view need not end in a zero byte.
  return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), pattern);
}

// Builds the crawl arguments while checking them, then either calls the crawler directly or wraps
// the same arguments in a run saved with a project.
base::Error runCrawl(const base::Context& ctx, invocation& inv) {
  if (inv.args.size() != 1) return refuse("crawl needs exactly one start URL");
  json::Value args = json::Value::map();
  args.set("url", withScheme(inv.args.front()));

  intFlagResult maxPages = inv.intFlag("max-pages");
  // A value that could not be read is reported before given and value are looked at.
  if (maxPages.fail) return maxPages.fail->err();
  // When the flag was not typed, max_pages is left out of the call and the declared "30" is not
  // sent.
  if (maxPages.given) {
    if (maxPages.value < 1 || maxPages.value > 100) {
      return refuse("--max-pages must be between 1 and 100");
    }
    args.set("max_pages", maxPages.value);
  }

  if (inv.has("urls")) {
    std::vector<std::string> fields = urlFields(inv.flag("urls"));
    // The count is taken after splitting, so ", ," is zero URLs and is refused.
    if (fields.empty() || fields.size() > 100) {
      return refuse("--urls needs between 1 and 100 URLs, separated by commas");
    }
    json::Value urls = json::Value::array();
    // Listed URLs get the same scheme treatment as the start URL.
    for (const std::string& f : fields) urls.push(withScheme(f));
    args.set("urls", std::move(urls));
  }

  if (inv.has("exclude-paths")) {
    // --urls fetches exactly the listed pages, so there is no followed path to exclude.
    if (inv.has("urls")) return refuse("--exclude-paths cannot be combined with --urls");
    std::vector<std::string> pieces = commaPieces(inv.flag("exclude-paths"));
    // Empty pieces count towards the 25, and no lower bound is needed because commaPieces returns
    // at least one.
    if (pieces.size() > 25) return refuse("--exclude-paths needs 1 to 25 comma-separated paths");
    json::Value paths = json::Value::array();
    for (const std::string& piece : pieces) {
      const std::string_view path = base::trimSpace(piece);
      // The empty test has to come first, since front() on an empty view is undefined. "status" is
      // refused for its missing slash, and the 256 limit counts bytes after trimming.
      if (path.empty() || path.front() != '/' || path.size() > 256) {
        return refuse("--exclude-paths must contain paths such as /status");
      }
      paths.push(path);
    }
    args.set("exclude_paths", std::move(paths));
  }

  // The URL, page and path checks above have all passed by now, so those refusals need no
  // connection.
  auto conn = connect(ctx, inv);
  if (!conn.ok()) return conn.error();
  mcpclient::Client& client = *conn->client;

  if (!inv.has("project")) {
    return invokeTool(ctx, inv, client, "site_seo_crawler", args, renderCrawl);
  }

  // An owned copy, because the renderer below keeps the ID.
  const std::string project(base::trimSpace(inv.flag("project")));
  if (!validProjectID(project)) {
    return refuse("--project needs a project ID (tessolvane project list shows them)");
  }
  // Checks the budget under the crawler's own name and arguments, since the call sent below is
  // scraper_run_create with the crawl nested in its inputs. It has to come before args is moved
  // away.
  if (base::Error err = checkMaxCredits(inv, "site_seo_crawler", args)) return err;
  // Set before the call, and again with the crawler's name instead of that of the tool actually
  // called.
  inv.followRunAs = "site_seo_crawler";
  json::Value create = json::Value::map();
  create.set("tool", "crawl");
  create.set("scope", "project");
  create.set("project_id", project);
  // args is handed over here and must not be read afterwards.
  create.set("inputs", std::move(args));
  // Captures the project by value, so the renderer does not depend on this function's local.
  auto render = [project](const output& out, std::string_view data) {
    return renderCrawlOf(out, data, project);
  };
  return invokeTool(ctx, inv, client, "scraper_run_create", create, render);
}

}  // namespace

command crawlCommand() {
  // The defaults given with the flags describe behaviour to the user; runCrawl sends an argument
  // only for a flag that was typed.
  return command{
      .name = "crawl",
      .summary = "Crawl a site and audit technical SEO (site_seo_crawler)",
      .usage =
          "tessolvane crawl <url> [--max-pages N] [--exclude-paths /status,/admin] [--urls "
          "URL,URL]",
      .help =
          R"(Crawl one site from a start URL and audit its technical SEO: status codes, titles, H1s, meta
descriptions, canonicals and links.
With --project the crawl is kept with that project, where its crawl history and link sources
find it. A project's report reads site audits: run tessolvane project audit <project_id>.
Pages are fetched once each with robots.txt pacing.
Cost: 1 credit per page that comes back as auditable HTML; redirected, throttled, refused,
failed and non-HTML URLs are free. max-pages is reserved up front, so the default 30 pages
cost up to 30.
--exclude-paths skips paths and their descendants without fetching them; it cannot exclude
the start URL and cannot be combined with --urls. A page the site throttled is listed under
"retry": crawl it again with --urls.)",
      .flags{
          valueFlag("max-pages", "N", "maximum pages to crawl, 1-100 (default 30)", "30"),
          valueFlag("urls", "URL,URL",
                    "fetch exactly these URLs (on the host of <url>, at most 100) instead of "
                    "following links, for example the retry list of an earlier crawl"),
          valueFlag("exclude-paths", "PATH,PATH",
                    "skip these path prefixes and descendants during a site crawl (for example "
                    "/status,/admin; at most 25; cannot combine with --urls)"),
          valueFlag("project", "PROJECT_ID",
                    "keep the crawl with this project as a saved run (same price), so the "
                    "project's crawl history finds it"),
      },
      .examples{
          R"(tessolvane crawl https://example.com --max-pages 20)",
          R"(tessolvane crawl example.com --json | jq '.data.issues_summary')",
      },
      .run = runCrawl,
  };
}

}  // namespace tessolvane
