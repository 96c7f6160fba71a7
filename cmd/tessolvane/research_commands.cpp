// The entries of the research commands: names, summaries, usage lines, help texts and flags.
#include "cmd/tessolvane/research_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "cmd/tessolvane/cli/entry_builders.hpp"
#include "cmd/tessolvane/cli/output.hpp"
#include "cmd/tessolvane/run_functions.hpp"

namespace tessolvane {

namespace {

// The market flags shared by the commands that need a country.
const char* const requiredCountryHelp =
    "required: two-letter country code, e.g. GB, US, DE, or auto for the server's only market "
    "(results differ per country; list markets with: tessolvane markets)";
// serp and search both pass this text for --language, so an edit here changes both. Neither of
// them declares a default language beside it, whereas suggest, keywords and domain write their own
// text and declare "en".
const char* const resultLanguageHelp =
    "result language (Google hl), a code such as en, de or pt-BR; checked before the request";

// One definition of --input for gap and for the entries built on shortcut, so the flag reads the
// same on each of them. It takes a value and declares no default; a FILE of "-" stands for
// standard input. brief lists it beside its own --draft flag, which gives "-" the same meaning.
flagSpec inputFlag() {
  return valueFlag("input", "FILE", "JSON object of arguments from FILE, or \"-\" for stdin");
}

// ---- Google results, suggestions and markets ----

command serpEntry() {
  // entry takes the name, the one-line summary, the usage line, the long help, the flags and the
  // function to run, in that order. The first four are all text, so two swapped ones still
  // compile. Limits and defaults stand in prose as well as in flag data: --depth says "default 10"
  // and passes "10" again as its declared value, and the two must agree. By the price in the help,
  // --depth 30 fetched live is three pages, so 15 credits.
  return entry(
      "serp", "Google organic results for a query (google_serp_scrape)",
      "tessolvane serp \"<query>\" --country GB [--language en] [--depth N] "
      "[--freshness standard|fresh] [--stored-only]",
      "Fetch Google organic results for one query. --country is required.\n"
      "A fresh collection usually takes 20-35 seconds and can take up to 2 minutes. The server\n"
      "answers synchronously for at most 85 seconds and accepts a slower or busier call as a "
      "saved\n"
      "run, which the CLI waits for (--no-wait prints its run_id instead; --wait-timeout bounds "
      "the\n"
      "wait). After a dropped connection the CLI retries once with the same idempotency key, so "
      "the\n"
      "search is charged once.\n"
      "When --timeout expires the server may still finish and charge the search: a plain repeat "
      "is\n"
      "a new request, and only a repeat with the same --idempotency-key returns the first result\n"
      "without a second charge. Without a key, a repeat of a standard search is served from cache\n"
      "(0 credits a page) only when the first one finished and was cached; otherwise it fetches\n"
      "live (5 credits a page). A repeat with --freshness fresh is always charged again. Start "
      "work\n"
      "that must not be paid twice as a retained run: tessolvane call scraper_run_create, then "
      "read\n"
      "it with scraper_run_get.\n"
      "Cost: 5 credits per 10-result page fetched live, 0 from cache.\n"
      "--stored-only reads only the stored copy and is never charged; a result shown as "
      "\"destination\n"
      "URL still coming\" has its address in that copy about 90 seconds later.",
      {
          valueFlag("country", "CC", requiredCountryHelp),
          valueFlag("language", "LANG", resultLanguageHelp),
          valueFlag("depth", "N", "number of results, 1-100 (default 10)", "10"),
          valueFlag("freshness", "TIER",
                    "standard (default; reuses a copy up to 24 hours old) or fresh", "standard"),
          boolFlag("exact-query",
                   "results for the keyword exactly as typed, even when Google would correct its "
                   "spelling"),
          boolFlag(
              "stored-only",
              "read only the stored copy of this search, never Google: never charged; a search "
              "with no stored copy is refused with NOT_FOUND. Not with --freshness fresh"),
          valueFlag("device", "DEVICE",
                    "desktop only (the default). Mobile results are not available: --device mobile "
                    "is refused with DEVICE_UNSUPPORTED, without charge",
                    "desktop"),
          valueFlag("location", "PLACE",
                    "city or region inside --country, as a Google canonical name "
                    "(\"Manchester,Manchester,England,United Kingdom\")"),
      },
      runSERP);
}

// A bare seed is enough here: country and language declare US and en, where serp and search
// declare no country and call it required. The result has no figures, so the help sends users who
// want volume or difficulty to keywords, and the help of keywords points back here for words
// alone.
command suggestEntry() {
  return entry(
      "suggest", "Google autocomplete suggestions for a seed (google_suggest_harvest)",
      "tessolvane suggest \"<seed>\" [--country GB] [--language en] [--recursive]",
      "Harvest Google autocomplete suggestions for a seed keyword, expanded with alphabet "
      "and question modifiers.\n"
      "Words only: for search volume, CPC, competition and difficulty use tessolvane "
      "keywords \"<seed>\".",
      {
          valueFlag("country", "CC", "country code (default US)", "US"),
          valueFlag("language", "LANG", "language code (default en)", "en"),
          boolFlag("recursive", "expand recursively from the seed (more suggestions, slower)"),
      },
      runSuggest);
}

// requiredCountryHelp tells users to run this command to find a country code, so the command name
// and the codes it lists must stay in step with that text. The empty braces are the flag list:
// there is nothing to choose.
command marketsEntry() {
  return entry("markets", "List the supported search markets", "tessolvane markets",
               "List every supported search market with the two-letter country code the search\n"
               "tools take as --country and the language Google serves there. Free.",
               {}, runMarkets);
}

// What the user sees depends on the sign-in: an API key gets the structured inventory, while a
// browser sign-in goes through MCP discovery and may see less. Both cases are told in the help, so
// a change to either path in runEngines needs a look at this text.
command enginesEntry() {
  return entry("engines", "Show AI engine discovery and market details", "tessolvane engines",
               "Show AI visibility engine discovery without running a paid check. API keys\n"
               "receive the structured inventory; browser sign-ins use MCP discovery, which\n"
               "may omit unavailable engines and structured market details.",
               {}, runEngines);
}

// ---- Web search ----

command searchEntry() {
  // A fourth argument to valueFlag states a default. --max-pages-to-read has none because it
  // follows --limit, and --max-chars-per-result has none because it is 1200 for excerpt but 32000
  // for full. A declared default is not sent by itself: search_test.cpp expects a plain search to
  // send the query and country without a limit of 5. The ranges here also stand in the refusal
  // messages checked there, so change them together. By the help's prices, the default five
  // results read from one live Google page cost at most 5 + 5 = 10 credits.
  return entry(
      "search", "Search the web and read the result pages (web_search)",
      "tessolvane search <query> --country CC|auto [--language ll] [--limit 1-30] "
      "[--content none|excerpt|full] [--freshness standard|fresh] [--max-age N] "
      "[--include-domains example.com,example.org] [--exclude-domains example.net] "
      "[--official-domains example.com] [--prefer-official] [--prefer-domains example.org] "
      "[--file-type EXT,EXT] [--published-after YYYY-MM-DD] [--documentation-version VERSION] "
      "[--profile data-feeds] [--max-pages-to-read N] [--max-total-bytes N] "
      "[--max-chars-per-result N] [--estimate]",
      "Search the web and return ranked results with the content of each result page.\n"
      "--country is required: results differ per market and no market is guessed (auto picks the\n"
      "server's only market).\n"
      "  tessolvane search \"best running shoes\" --country GB\n"
      "  tessolvane search \"running shoe reviews\" --country GB --content none\n"
      "--content none returns results only (the discovery step); excerpt (the default) a short,\n"
      "clean, query-relevant excerpt of each page; full each page as Markdown. Each result "
      "carries\n"
      "its content_status, the dates the page declares (published_at, updated_at),\n"
      "page_retrieved_at, matched_terms and its own read credit.\n"
      "Filters: --include-domains keeps only those sites and --exclude-domains drops sites (a\n"
      "domain covers its subdomains; exclude wins); --official-domains marks the sites you "
      "declare\n"
      "official and --prefer-official lists them first; --prefer-domains selects those sites into\n"
      "the returned set first; --file-type keeps URLs ending in one of the extensions;\n"
      "--published-after drops read pages that declare an older date; --profile data-feeds "
      "presets\n"
      "the domain filters for finding raw data endpoints.\n"
      "--limit runs to 30; above 10, deeper Google pages are fetched. --max-pages-to-read stages\n"
      "discovery and reading, --max-total-bytes bounds the whole answer and "
      "--max-chars-per-result\n"
      "each page body. --estimate prices the search without running it.\n"
      "Offered when your account holds both the results and the page-reading tools.\n"
      "Cost: the Google results pages fetched (5 credits live, 0 cached, per page) plus 1 credit "
      "per\n"
      "page actually read; pages that fail or hold no main content are free. Every answer states\n"
      "its cost_estimate maximum beside the credits used.",
      {
          valueFlag("country", "CC", requiredCountryHelp),
          valueFlag("language", "LANG", resultLanguageHelp),
          valueFlag("limit", "N", "results to return, 1-30 (above 10 fetches deeper Google pages)",
                    "5"),
          valueFlag("content", "MODE", "none, excerpt (default) or full", "excerpt"),
          valueFlag("freshness", "TIER",
                    "standard (default; may reuse a stored results page) or fresh", "standard"),
          valueFlag("max-age", "N",
                    "oldest stored results page that may answer, in seconds (60-86400; default the "
                    "24-hour window); older pages are fetched live"),
          valueFlag("include-domains", "LIST",
                    "only these sites (comma-separated domains, at most 20; a domain covers its "
                    "subdomains)"),
          valueFlag("exclude-domains", "LIST",
                    "never these sites (comma-separated domains, at most 20; wins over "
                    "--include-domains)"),
          valueFlag("official-domains", "LIST",
                    "sites you declare official for this query (comma-separated domains, at most "
                    "20; marked caller_declared, never verified)"),
          boolFlag("prefer-official",
                   "show --official-domains results first (position stays Google's rank)"),
          valueFlag("prefer-domains", "LIST",
                    "sites to select into the returned set first (comma-separated domains, at most "
                    "20; positions stay Google's)"),
          valueFlag("file-type", "EXT,EXT",
                    "keep only results whose URL ends in one of these extensions (e.g. "
                    "xml,gz,json)"),
          valueFlag("published-after", "YYYY-MM-DD",
                    "drop read results whose page-declared date is older (undated pages kept; "
                    "needs content excerpt or full)"),
          valueFlag("documentation-version", "VERSION",
                    "compare URL version labels with this pinned release; also include it in the "
                    "query. Hints do not establish compatibility"),
          valueFlag("profile", "NAME",
                    "search preset: data-feeds prefers GitHub's raw-data hosts and drops Reddit, "
                    "Quora and Pinterest; explicit domain flags win"),
          valueFlag("max-pages-to-read", "N",
                    "pages to fetch at most, 0-30 (default: --limit; 0 fetches none)"),
          valueFlag("max-total-bytes", "N",
                    "byte budget for the whole answer, 8192-262144 (default 65536)"),
          valueFlag("max-chars-per-result", "N",
                    "characters per result page body, 200-32000 (defaults: excerpt 1200, full "
                    "32000)"),
          boolFlag("estimate", "price the search without running it (no charge)"),
      },
      runSearch);
}

// ---- Site crawl ----

command crawlEntry() {
  // --max-pages is a reservation as well as a cap. With the default, 30 credits are set aside
  // first; if 12 pages come back as auditable HTML, the crawl ends at 12. The rule that
  // --exclude-paths and --urls exclude each other is written both in the help and in the flag's
  // own text, so edit both. --project changes where the crawl is kept, not its price.
  return entry(
      "crawl", "Crawl a site and audit technical SEO (site_seo_crawler)",
      "tessolvane crawl <url> [--max-pages N] [--exclude-paths /status,/admin] [--urls URL,URL]",
      "Crawl one site from a start URL and audit its technical SEO: status codes, titles, H1s, "
      "meta\n"
      "descriptions, canonicals and links.\n"
      "With --project the crawl is kept with that project, where its crawl history and link "
      "sources\n"
      "find it. A project's report reads site audits: run tessolvane project audit <project_id>.\n"
      "Pages are fetched once each with robots.txt pacing.\n"
      "Cost: 1 credit per page that comes back as auditable HTML; redirected, throttled, refused,\n"
      "failed and non-HTML URLs are free. max-pages is reserved up front, so the default 30 pages\n"
      "cost up to 30.\n"
      "--exclude-paths skips paths and their descendants without fetching them; it cannot exclude\n"
      "the start URL and cannot be combined with --urls. A page the site throttled is listed "
      "under\n"
      "\"retry\": crawl it again with --urls.",
      {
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
      runCrawl);
}

// ---- Page and URL commands ----

command scrapeEntry() {
  // The price follows the read that produced the page, not the mode asked for: under auto a direct
  // read costs 1 credit, and a fall back to the browser costs 5. never keeps the price at 1, and
  // always means 5 and https pages only. The page command describes the same direct read but runs
  // runPage, so look at both when that behaviour changes.
  return entry(
      "scrape", "Scrape one webpage as Markdown, using a browser when needed (web_scrape)",
      "tessolvane scrape <url> [--browser auto|never|always] [--html]",
      "Scrape one public page whose URL you already have: its title, final URL, HTTP status and\n"
      "content as Markdown, with meaningful image alt text (not OCR).\n"
      "--browser auto (the default) reads the page directly and uses an isolated headless browser\n"
      "only when the direct read gets no readable content, a JavaScript-only page or an access\n"
      "challenge, or the site refuses it; never reads directly only; always uses the browser only\n"
      "(https pages). The answer's \"browser\" field tells what happened.\n"
      "Cost: 1 credit for a direct read, 5 when the browser read the page. An access challenge,\n"
      "sign-in page or failed read is labelled and free.\n"
      "To find pages use search; for files and feeds fetch; for many URLs' status probe; for SEO\n"
      "tags metadata; for a whole site crawl; for Google results serp.",
      {
          valueFlag("browser", "MODE",
                    "auto (default; browser only when needed), never (direct read, 1 credit) or "
                    "always (browser, 5 credits, https only)",
                    "auto"),
          boolFlag("html",
                   "also return the browser's rendered HTML (only when the browser read the "
                   "page)"),
      },
      runScrape);
}

// Keeps the replaced word usable: researchEntry still finds it through writtenEntries, and its
// help names the scrape command to use instead. It has no flags, so there is no way to ask for a
// browser here.
command pageEntry() {
  command c =
      entry("page", "Same as scrape --browser never (replaced by scrape)", "tessolvane page <url>",
            "Replaced by: tessolvane scrape <url> --browser never. Reads one public page "
            "directly (no\nbrowser) and returns it as Markdown. Cost: 1 credit when the page "
            "is fetched.",
            {}, runPage);
  // entry has no argument for this in any of these builders, so the mark is set on the finished
  // command before it is returned. Without it, page would be an ordinary entry beside scrape.
  c.hidden = true;
  return c;
}

command fetchEntry() {
  // --bytes bounds the body prefix: the default 65536 is 64 KiB and the top value 1048576 is 1
  // MiB. The default stands in the help and again as the declared value, and the two must agree.
  // For a valid gzip body the prefix is of the decompressed data, so it is not the first bytes as
  // they came over the network. With --head there is no body, so --bytes has nothing to bound.
  return entry(
      "fetch", "Fetch one URL exactly as served (url_fetch)",
      "tessolvane fetch <url> [--head] [--bytes N]",
      "Fetch one public URL exactly as served, any content type including binary: the status, "
      "final\n"
      "URL, redirects, headers (content type and length, last-modified, ETag) and a bounded body\n"
      "prefix (--bytes, default 65536, at most 1048576; --head for headers only).\n"
      "Meant for validating data feeds and files (XML, JSON, CSV, compressed programme guides) "
      "that\n"
      "page cannot read. A gzip body is detected and, when valid, returned as a decompressed "
      "prefix\n"
      "with its decompressed size; otherwise gzip_error explains that compressed bytes were\n"
      "returned. Text bodies come as UTF-8, binary bodies as base64.\n"
      "Cost: 1 credit when the server answers.",
      {
          boolFlag("head", "send HEAD and return headers only, no body"),
          valueFlag("bytes", "N", "body bytes to return at most (1-1048576)", "65536"),
      },
      runFetch);
}

command probeEntry() {
  // The URLs are separate words, and a comma stays part of its URL. crawl --urls is different:
  // there a comma separates two addresses, so the two forms of list are not interchangeable. A bad
  // URL gets its own error word and the others still answer; with 100 URLs of which 90 answer, the
  // cost is 90 credits.
  return entry(
      "probe", "Check many URLs in one call (url_probe)", "tessolvane probe <url1> [url2 ...]",
      "Check 1-100 URLs in one call, passing each URL as a separate argument. Commas within "
      "a URL\nare preserved. For each URL, get status, content type and length, "
      "last-modified, or an error\nword. HEAD first with a headers-only GET fallback; one "
      "bad URL never fails the probe. Use it\nto triage candidate feed/file lists before "
      "fetching bodies with fetch. Cost: 1 credit per\nURL that answers; unanswered URLs "
      "are free.",
      {}, runProbe);
}

// Shared by metadata and extract, which both run runExtract and so must promise the same things.
// The pieces are adjacent literals that the compiler joins into one string. A printed line ends at
// \n and not at the end of a piece: "Open Graph and " runs on into "Twitter". The other help texts
// here are written the same way, so keep the \n marks when you wrap a long line again.
const char* const metadataHelp =
    "Extract a page's SEO data: title, meta description, canonical, robots, Open Graph and "
    "Twitter\n"
    "tags, headings, word count, links, language, image alt coverage, JSON-LD syntax and the\n"
    "properties Google requires for common rich-result types. url is the address asked for and\n"
    "final_url where it ended.\n"
    "--render also loads the page in headless Chrome and compares it with the HTML as served, "
    "with\n"
    "lab metrics of that load (5 credits instead of 1; https only; refused at no cost where the\n"
    "service has not enabled rendering). --device mobile with --render measures the load as a\n"
    "phone, usually the slower one.";

// Builds a new list on each call, so metadata and extract each own their flags and still cannot
// drift apart. --device has meaning only with --render, though it always declares desktop. The
// price of 5 credits also stands in metadataHelp; change the two together.
std::vector<flagSpec> metadataFlags() {
  return {
      boolFlag("render",
               "also render the page in headless Chrome and compare it with its HTML as served, "
               "with lab metrics (5 credits; https only; refused uncharged where the service has "
               "not enabled rendering)"),
      valueFlag("device", "DEVICE",
                "with --render: desktop (default) or mobile, the load as a phone on a slow mobile "
                "connection with a slower CPU (rendered.lab.device says which; same 5 credits; "
                "refused uncharged where the mobile lab is not offered)",
                "desktop"),
  };
}

// The name to use for this check; its run function still has the name of the replaced command. The
// long help and flags come from metadataHelp and metadataFlags, so just the name, summary and
// usage line are written here.
command metadataEntry() {
  return entry(
      "metadata",
      "Extract a page's SEO tags, headings, links and structured data (html_metadata_extractor)",
      "tessolvane metadata <url> [--render [--device mobile]]", metadataHelp, metadataFlags(),
      runExtract);
}

// The replaced word for metadata, with the same help, flags and run function. The usage line is a
// separate copy that differs in the command word, so a new flag has to be added to both usage
// lines by hand, while metadataFlags serves both at once.
command extractEntry() {
  command c = entry("extract", "Same as metadata (replaced by metadata)",
                    "tessolvane extract <url> [--render [--device mobile]]", metadataHelp,
                    metadataFlags(), runExtract);
  // Marks extract as page is marked. The entry stays in writtenEntries, so looking up "extract"
  // goes on working.
  c.hidden = true;
  return c;
}

// The counts in the text, 15 bots and the first 10 links, are typed by hand and not taken from a
// constant, so they must be edited when the check covers more or fewer. The command reads the HTML
// as served, and so offers no flag for rendering as metadata does.
command readinessEntry() {
  return entry(
      "aeo-readiness", "Check whether one URL can be read by AI fetchers (aeo_readiness_check)",
      "tessolvane aeo-readiness <url>",
      "Check one URL from the HTML as served, without running JavaScript: the verdict (blocked,\n"
      "hard to read or readable) with the measured reason; which of 15 known bots robots.txt "
      "allows\n"
      "or blocks (training, search fetch, user-initiated fetch); noindex and snippet directives;\n"
      "main-text words; images without alt; unnamed form controls; broken same-site links among "
      "the\n"
      "first 10; declared dates. It gives no score and does not say the page will be cited (that "
      "is\n"
      "what aeo measures).\n"
      "Cost: 1 credit when the server answers.",
      {}, runReadiness);
}

// ---- Shortcuts and the credit statement ----

command creditsEntry() {
  // days, limit and tool are key=value words and not flags, so the flag list is empty and
  // runCredits gets them as plain words. The limit caps the charges that are listed, not the sums:
  // with 350 charges in the period and limit=200, 200 are listed and the totals cover all 350.
  return entry(
      "credits", "What used your credits: each charge, by tool and by day (credit_history)",
      "tessolvane credits [days=30] [limit=200] [tool=NAME]",
      "The workspace's credit statement: the credits used in the last days (days=1-90, default "
      "30,\n"
      "UTC), each charge with its time, tool, what it was for and credits, and totals by tool and "
      "by\n"
      "day. Each day is checked against the balance's own record; credits that cannot be listed "
      "one\n"
      "by one are said, not hidden. limit= caps the charges listed (1-5000, default 200); the\n"
      "totals always cover the whole period. tool=NAME lists one tool's charges.\n"
      "Same as: tessolvane call credit_history.\n"
      "Free: reading the statement never spends credits.",
      {}, runCredits);
}

// The first of the entries built on shortcut. shortcut gets the name of the argument that the
// positional word fills, a yes or no, and the tool to call. The true goes with keywords and urls,
// whose usage lines repeat the word; keyword, topic, target_brand and target pass false and show
// one word.
command briefEntry() {
  // At the help's prices the most a brief can cost is 5 for a live Google page, 10 for ten ranking
  // pages and 1 for page_url, so 16 credits. With --draft in place of page_url the last credit
  // falls away, because nothing is fetched for the draft.
  return entry(
      "brief",
      "Build a content brief for a keyword from the pages that rank (content_brief_generator)",
      "tessolvane brief \"<keyword>\" [country=GB] [language=en] [freshness=standard|fresh] "
      "[page_url=https://...] [--draft FILE [draft_title=...] [draft_description=...]]",
      "Build a content brief for one keyword in one market from the Google results and up to 10\n"
      "ranking pages. Pages that declare a different language are usually left out.\n"
      "page_url=https://... also checks one of your pages against the keyword and the ranking "
      "pages\n"
      "(an on-page SEO check, in page_check). --draft FILE scores an unpublished text instead\n"
      "(plain text, Markdown with # headings, or HTML; \"-\" reads stdin), with draft_title=... "
      "and\n"
      "draft_description=...; a draft is not fetched, so it costs nothing extra.\n"
      "Other arguments are key=value, as listed by: tessolvane tools content_brief_generator\n"
      "Cost: the Google results page (5 credits live, 0 cached) plus 1 credit per ranking page "
      "read,\n"
      "and 1 for page_url when it could be read.",
      {
          inputFlag(),
          valueFlag("draft", "FILE",
                    "score the text in FILE (or \"-\" for stdin) against the keyword: the SEO "
                    "writing assistant"),
      },
      shortcut("keyword", false, "content_brief_generator"));
}

// country, language and freshness are key=value words for the tool, so --input is the only flag
// listed. The two parts are charged apart: nothing when both are cached, 1 when just autocomplete
// is live, 5 when just the results page is, and 6 when both are.
command topicsEntry() {
  return entry(
      "topics", "Turn a topic into subtopics, questions and headlines (topic_research)",
      "tessolvane topics \"<topic>\" [country=GB] [language=en] [freshness=standard|fresh]",
      "Google autocomplete for a topic, grouped into subtopics (the searches that share a word),\n"
      "with the questions people ask (People Also Ask and autocomplete) and the headlines of the\n"
      "pages in Google's top 10. Subtopics are in Google's order, not by search volume; for "
      "volumes\n"
      "use tessolvane call keyword_metrics.\n"
      "Other arguments are key=value, as listed by: tessolvane tools topic_research\n"
      "Cost: the Google results page (5 credits live, 0 cached) plus autocomplete (1 live, 0\n"
      "cached), each only when delivered, so at most 6.",
      {inputFlag()}, shortcut("topic", false, "topic_research"));
}

// The words after the command together form the keywords list, hence the true given to shortcut. A
// keyword of several words therefore needs its quotes; without them each word would count as a
// keyword of its own.
command clustersEntry() {
  // The ceiling grows with the list: 100 keywords at 6 credits are at most 600. With --max-credits
  // 300 and nothing stored, the server refuses such a list before it charges, instead of stopping
  // halfway. Keywords join one page from 3 shared results in the top 10; two shared results are
  // below that mark.
  return entry(
      "clusters",
      "Group a keyword list into pages and topics: a keyword strategy (keyword_clusters)",
      "tessolvane clusters \"<keyword>\" \"<keyword>\" [...] [country=GB] [site=example.com] "
      "[figures=false]",
      "A keyword strategy for 2 to 100 keywords, the same as the workspace's Keyword strategy "
      "page.\n"
      "Keywords whose Google top 10 share at least 3 pages go on one page, and the biggest "
      "keyword\n"
      "starts each page; pages that share a main word form a topic with a pillar page. Each page\n"
      "lists its keywords with monthly searches, difficulty and intent, the pages ranking now "
      "and,\n"
      "with site=, where your site ranks. A long list runs in the background and the CLI waits "
      "for\n"
      "it.\n"
      "Cost: at most 6 credits a keyword (a new Google page 5, its keyword figures 1), so 7 "
      "keywords\n"
      "cost at most 42. Pages your account already read, pages read in the last 24 hours and\n"
      "figures already stored are free; figures=false is free and buys no figures. The receipt "
      "and\n"
      "the \"Credits used\" line give what was charged. With --max-credits N the server refuses\n"
      "before charging when the most the list could cost is above N; max_credits=0 answers only a\n"
      "list that is free.",
      {inputFlag()}, shortcut("keywords", true, "keyword_clusters"));
}

// Each word fills one place in the urls list. The answer rests on a site: search, so a URL that is
// not found there is a hint and not proof, and the help says so; keep that wording if the text is
// shortened. Four URLs checked live cost 20 credits, and the same four from cache cost none.
command indexCheckEntry() {
  return entry("index-check", "Check whether URLs appear in Google (google_index_check)",
               "tessolvane index-check <url> [url...] [country=US] [language=en]",
               "Check whether each URL appears in a Google site: search (a heuristic, not Search "
               "Console).\n"
               "Other arguments are key=value, as listed by: tessolvane tools google_index_check\n"
               "Cost: 5 credits per URL checked live, 0 from cache.",
               {inputFlag()}, shortcut("urls", true, "google_index_check"));
}

// A score needs two calls: the first saves the starting point, and a later one is measured against
// it. The summary says this as well as the help, so a user sees it without opening the long text.
command volatilityEntry() {
  // Each keyword reads its top 20 results, which is two Google pages. Three keywords read live
  // therefore cost 3 x 2 x 5 = 30 credits, and the later call that gives the score can cost as
  // much again.
  return entry(
      "volatility",
      "How much Google results moved since your last check; the first check only records a "
      "starting point (serp_volatility_sensor)",
      "tessolvane volatility \"<keyword>\" [\"<keyword>\"...] [country=US] [language=en]",
      "Score how much the Google results for a set of keywords moved since the last observation.\n"
      "The first call only saves a baseline: call again hours or days later.\n"
      "Other arguments are key=value, as listed by: tessolvane tools serp_volatility_sensor\n"
      "Cost per keyword: its top 20 results, two Google pages at 5 credits each when fetched live "
      "(0\n"
      "from cache), so up to 10.",
      {inputFlag()}, shortcut("keywords", true, "serp_volatility_sensor"));
}

// The positional word is the brand, and the search goes in query=. When that word is a site
// address, the brand's name has to come apart in brand_name=. Batches multiply: three prompts with
// repeat_runs=2 can ask for six fresh pages, so up to 30 credits at 5 each.
command aiOverviewEntry() {
  return entry(
      "ai-overview",
      "Check a brand's citations in Google AI Overviews (ai_overview_visibility_tracker)",
      "tessolvane ai-overview \"<brand>\" query=\"<search>\" [competitors=rival] [country=US]",
      "Audit whether a brand is cited or mentioned in the Google AI Overview for a search, with "
      "its\n"
      "organic position. When the target is a site, pass brand_name=... separately. For a batch,\n"
      "repeat prompts=...; use repeat_runs=1..5 for samples (repeated Google samples request "
      "fresh\n"
      "pages). A completed live page costs 5 credits.\n"
      "Other arguments are key=value, as listed by: tessolvane tools "
      "ai_overview_visibility_tracker",
      {inputFlag()}, shortcut("target_brand", false, "ai_overview_visibility_tracker"));
}

// Fills the same target_brand argument as ai-overview but calls another tool, and the engine is
// part of the usage line because it has to be named. Cost follows completed answers: of four
// prompts run once, three completed and one challenged come to 15 credits.
command aeoEntry() {
  return entry(
      "aeo", "Check a brand in an AI answer engine (ai_answer_visibility_tracker)",
      "tessolvane aeo \"<brand>\" engine=chatgpt_consumer query=\"<prompt>\" [competitors=rival] "
      "[country=US]",
      "Check a brand's mentions and citations in ChatGPT with engine=chatgpt_consumer when\n"
      "available. When the target is a site, pass brand_name=... separately. Batch with\n"
      "prompts=... and repeat_runs=1..5. Google AI Overview has its own command.\n"
      "Other arguments are key=value, as listed by: tessolvane tools ai_answer_visibility_tracker\n"
      "Completed answers cost 5 credits each; unavailable or challenged answers are free.",
      {inputFlag()}, shortcut("target_brand", false, "ai_answer_visibility_tracker"));
}

// The search covers the newest crawl of up to 10 sites, and crawls are kept for 30 days. An empty
// answer therefore means that no page in those crawls links to the target; it says nothing about
// the rest of the web. Running crawl first gives the command pages to search.
command linkSourcesEntry() {
  return entry(
      "link-sources", "Which pages your crawls fetched link to a domain or URL (site_link_sources)",
      "tessolvane link-sources <domain-or-url> [--project-id prj_...] [limit=N]",
      "Search the pages of your newest crawl of each crawled site (up to 10 sites; crawls are "
      "kept\n"
      "30 days) for links to a domain (and its subdomains) or to one URL, and list the linking "
      "pages\n"
      "with the run each came from. It searches every crawled site, not only the target's;\n"
      "--project-id limits it to the crawls of one project. It is not an index of the web and not "
      "a\n"
      "backlink count. Free.\n"
      "Other arguments are key=value, as listed by: tessolvane tools site_link_sources",
      {inputFlag()}, shortcut("target", false, "site_link_sources"));
}

// ---- The keyword gap ----

command gapEntry() {
  // One command with two paths, so it has its own runGap in place of shortcut. Without keywords it
  // is priced per competitor: three competitors cost up to 150 credits. With keywords it calls
  // competitor_gap_extractor and is priced per live Google page. The order of the domains is the
  // reverse of domain --compare-to: here your own domain comes first and the competitors follow.
  return entry(
      "gap", "Keyword gap: what competitors rank for and you do not, or a compare on your keywords",
      "tessolvane gap <your-domain> competitor.com [rival.com ...] [country=US] | tessolvane gap "
      "<your-domain> competitor_domains=competitor.com keywords=\"kw one\" keywords=\"kw two\"",
      "Without keywords: the keywords each competitor ranks for in Google's top 100 that your\n"
      "domain does not, most visited first, from DataForSEO Labs; the same as tessolvane domain\n"
      "<competitor> --compare-to <your-domain>. 50 credits per competitor, free when any account\n"
      "bought it in the last 7 days.\n"
      "With keywords=...: compare your places and the competitors' on Google's live results for\n"
      "the given keywords (competitor_gap_extractor; 5 credits per Google page fetched live).\n"
      "Competitors are the words after your domain, or competitor_domains=... Other arguments are\n"
      "key=value, repeated for lists, as for: tessolvane tools competitor_gap_extractor",
      {inputFlag()}, runGap);
}

// ---- Etsy ----

// The service's two paid Etsy plans that a workspace needs for these commands.
constexpr std::string_view etsyPlanA = "Etsy Pro";
// Both plan names are used in etsyPlanParagraph and in the summary of the etsy group, so a renamed
// plan is changed in this pair and nowhere else. They are views of literals, which last as long as
// the program.
constexpr std::string_view etsyPlanB = "Etsy Business";

// The closing paragraph of the Etsy help texts. etsySubcommand puts it after the text of one
// subcommand, and etsyGroupEntry puts it once below the whole list. It is built on each call and
// returned as a string of its own.
std::string etsyPlanParagraph() {
  // The placeholders are filled in order: the two plan names, then publicOrigin directly before
  // /etsy/pricing. The origin therefore has to come without a slash at its end, or the printed
  // address would have two.
  return fmt::format(
      "Needs a workspace on the {} or {} plan ({}/etsy/pricing).\n"
      "Counts against the Etsy plan only when an answer is delivered; repeats within 24 hours\n"
      "are free. Values the plan does not include are left out and named in locked.",
      etsyPlanA, etsyPlanB, publicOrigin);
}

// One etsy subcommand as plain data, from which both its own entry and its line in the group help
// are made. The members are views of string literals, which lets the table be constexpr; a view of
// a temporary string would be left dangling. All seven have the same type and are filled by
// position, so two swapped texts compile and show up only in the output.
struct etsyRow {
  // The word after "etsy" and the key for findEtsyRow. It must be unique, because the first match
  // wins, and it has to stand in etsyHelpOrder too, or the subcommand works but is not listed in
  // the group help.
  std::string_view name;
  // Handed to etsyRun and also printed in brackets. It cannot be worked out from the name:
  // products calls etsy_keyword_products and tracked calls etsy_tracking.
  std::string_view tool;
  // The tool argument that the word after the subcommand is meant for, such as listing_id for
  // listing. A name here does not make the word compulsory: market has "query", and its usage line
  // shows the query as optional.
  std::string_view arg;  // empty: the subcommand takes no positional word
  // Written without the tool, since etsySubcommand adds it in brackets; naming it here would print
  // it twice.
  std::string_view summary;
  // The full line with "tessolvane etsy" in it, because it is copied as it stands and no prefix is
  // added.
  std::string_view usage;
  // Ends without a line break: etsySubcommand adds the blank line and the plan paragraph itself.
  std::string_view help;
  std::string_view groupLine;  // its line in the group's help, without the tool
};

// In table order.
constexpr std::array<etsyRow, 12> etsyRows{{
    {"keyword", "etsy_keyword", "keyword",
     "Etsy keyword research: searches, competition, trends, top listings",
     "tessolvane etsy keyword \"<keyword>\" [related=true] [language=en]",
     "Etsy and Google searches a month, competition, competing listings, trends, average price "
     "and\n"
     "estimated sales for one search term, and the top listings Tessolvane read for it on Etsy.\n"
     "related=true adds related keywords.",
     "keyword research for one search term"},
    {"listing", "etsy_listing", "listing_id",
     "One Etsy listing: price, reviews, favourites, history, estimates",
     "tessolvane etsy listing <listing number> [history_only=true]",
     "One Etsy listing with dated figures and Tessolvane's history. Readings older than 14 days\n"
     "carry a warning. Use history_only=true for the last collected reading and history.",
     "one listing"},
    {"shop", "etsy_shop", "shop", "One Etsy shop: sales, history, recent reviews, listings",
     "tessolvane etsy shop <shop name or id> [history_only=true]",
     "One exact Etsy shop with dated figures and Tessolvane's history. Readings older than 14 "
     "days\n"
     "carry a warning. Use history_only=true for the last collected reading and history.",
     "one shop"},
    {"products", "etsy_keyword_products", "keyword",
     "The products Tessolvane saw on Etsy for a search", "tessolvane etsy products \"<keyword>\"",
     "The products Tessolvane saw on Etsy for a search, in rank order, with their collected\n"
     "figures. Not counted.",
     "the products seen for a search"},
    {"browse", "etsy_browse", "kind",
     "Browse the collected Etsy database (products, shops or keywords)",
     "tessolvane etsy browse products|shops|keywords [search=TEXT] [offset=N]",
     "Browse Tessolvane's collected Etsy database: products, shops or keywords. 50 rows a page\n"
     "(follow next_offset). Not counted.",
     "the collected database"},
    {"market", "etsy_market_search", "query",
     "Browse Etsy market products, shops or trending keywords",
     "tessolvane etsy market [\"<query>\"] "
     "kind=products|shops|keywords|shop_products|shop_product_estimates [cursor=NEXT]",
     "A live Etsy market page. Omit the query to browse products or shops; trending keywords need\n"
     "no query (tessolvane etsy market kind=keywords). For one shop's products or their sales\n"
     "estimates, pass the shop id with kind=shop_products. Keep the same query when following a\n"
     "cursor. One market search of the plan's allowance.",
     "a live market page"},
    {"saved", "etsy_saved", "", "The workspace's saved Etsy listings and keywords",
     "tessolvane etsy saved", "The workspace's saved Etsy listings and keywords. Not counted.",
     "the saved list"},
    {"usage", "etsy_usage", "", "The workspace's Etsy plan and what is left this period",
     "tessolvane etsy usage",
     "The workspace's Etsy plan: its allowances, what is used and what remains this period, and\n"
     "when it resets. Not counted.",
     "the plan and what is left"},
    {"track", "etsy_track", "keyword", "Track an Etsy keyword for daily rank tracking",
     "tessolvane etsy track \"<keyword>\" [label=\"what it is for\"]",
     "Track a search term for daily rank tracking, within the plan's limit: it is read on Etsy\n"
     "every day. Not counted.",
     "track a keyword for daily rank tracking"},
    {"untrack", "etsy_untrack", "keyword", "Stop tracking an Etsy keyword",
     "tessolvane etsy untrack \"<keyword>\"",
     "Stop tracking a search term. Its recorded history is kept while others track it.",
     "stop tracking a keyword"},
    {"tracked", "etsy_tracking", "",
     "The keywords the workspace tracks, with their newest search read", "tessolvane etsy tracked",
     "The keywords the workspace tracks, each with its newest search read. For positions, use\n"
     "tessolvane etsy ranks. Not counted.",
     "the tracked keywords and their newest search reads"},
    {"ranks", "etsy_ranks", "", "Rank history for a shop or listing across tracked keywords",
     "tessolvane etsy ranks shop=<name or id> | tessolvane etsy ranks listing=<number> [days=N]",
     "Rank history for one shop (the best position any of its listings held) or one listing\n"
     "across the workspace's tracked keywords: newest best position, best ever, change since the\n"
     "previous reading and the daily points. Not counted.",
     "a shop or listing positions across them"},
}};

// The order of the subcommand lines in the group's help.
constexpr std::array<std::string_view, 12> etsyHelpOrder{"keyword", "listing", "shop",  "products",
                                                         "browse",  "market",  "saved", "track",
                                                         "untrack", "tracked", "ranks", "usage"};

// Compares whole names with their case, so "track" does not match "tracked" and "Shop" matches
// nothing. The pointer goes into a constexpr table and stays valid for the life of the program;
// the caller must not free it.
const etsyRow* findEtsyRow(std::string_view name) {
  for (const etsyRow& row : etsyRows) {
    if (row.name == name) return &row;
  }
  // Null means that there is no such subcommand, and the caller decides what follows:
  // etsySubcommand ends the program on it.
  return nullptr;
}

// The group entry describes the subcommands but runs none itself. Its list is put together from
// etsyRows at each call, while the usage line names the same twelve words by hand, so a new
// subcommand needs a row, a place in etsyHelpOrder and a word in that usage line.
command etsyGroupEntry() {
  std::string help = "Etsy research commands.\n\nSubcommands:\n";
  // Goes by etsyHelpOrder and not by the table, which has usage before track. The order carries
  // meaning: the ranks line says "across them", and that reads properly only because the tracked
  // line stands right above it.
  for (std::string_view name : etsyHelpOrder) {
    // Not tested for null: the twelve names in etsyHelpOrder each have a row in etsyRows. Keep
    // that true when you rename or remove a row.
    const etsyRow* row = findEtsyRow(name);
    // Pads the name to ten columns so that the descriptions line up: "  keyword   keyword research
    // for one search term (etsy_keyword)". A name of ten letters or more would touch its
    // description; the longest now is products, with eight.
    help += fmt::format("  {:<10}{} ({})\n", row->name, row->groupLine, row->tool);
  }
  // The list already ends with a line break, so this one makes a blank line before the paragraph.
  help += "\n" + etsyPlanParagraph();
  // help is moved because it is not used again. The nullptr stands where other entries give their
  // run function: the group has no action of its own.
  command c = entry(
      "etsy",
      fmt::format("Etsy research: keywords, listings, shops, the market ({} and {})", etsyPlanA,
                  etsyPlanB),
      "tessolvane etsy "
      "keyword|listing|shop|products|browse|market|saved|track|untrack|tracked|ranks|usage ...",
      std::move(help), {}, nullptr);
  // Set after entry returns, like hidden on page. It tells this command, which has no run
  // function, apart from one that can be run, so the two belong together.
  c.group = true;
  return c;
}

// ---- Projects ----

struct projectRow {
  // The word after "project". It is the first column of the group help, and with "project " before
  // it, the name of the subcommand's entry.
  std::string_view name;
  // Not unique in the table: audit and weekly both call project_site_audit_schedule and differ in
  // their default word.
  std::string_view tool;
  // project_id for each row except list, where it is empty because that command is the one that
  // shows the IDs.
  std::string_view arg;
  // Used by audit alone, for action=now. Without it, audit would send the same request as weekly
  // with no action, which by the help of weekly only reads the schedule.
  std::string_view defaults;  // one key=value word, or empty
  // Holds no tool name, since projectSubcommand adds the tool in brackets.
  std::string_view summary;
  std::string_view usage;
  std::string_view help;
  // Unlike an etsy group line, this one names its tool itself, so that the audit line can show
  // action=now beside the tool it shares with weekly.
  std::string_view groupLine;  // its line in the group's help, tool included
};

// The source for the group help and for the eight subcommand entries, both in this order. The size
// is given by hand: one row too many does not compile, but a size larger than the rows leaves
// empty rows at the end, and projectCommands would turn each of them into a command with no name
// after "project".
constexpr std::array<projectRow, 8> projectRows{{
    {"list", "projects_list", "", "", "List the organization's projects",
     "tessolvane project list [limit=N]",
     "The organization's projects with their IDs and sites. Free.",
     "the organization's projects (projects_list)"},
    {"report", "project_report", "project_id", "", "One report of every area of a project",
     "tessolvane project report <project_id> [period_days=7|30] [country=GB] [language=en]",
     "One report of every area of a project: site health from the newest audit, rankings, Search\n"
     "Console, Google organic and backlinks already stored, AI visibility and open alerts. It is\n"
     "built only from data Tessolvane holds: it buys and charges nothing. Free.",
     "one report of every area of a project (project_report)"},
    {"ranks", "project_rank_report", "project_id", "", "The positions of a project's keywords",
     "tessolvane project ranks <project_id> [rank_status=ranked] [period_days=7|30|90] [tag=TAG]",
     "Each saved keyword's newest Google position for the project's site and its move, and the\n"
     "rank tracker's tracked keywords with their overview. Free.",
     "the positions of a project's saved and tracked keywords (project_rank_report)"},
    {"ai", "project_ai_visibility_report", "project_id", "", "AI visibility of a project's site",
     "tessolvane project ai <project_id> [period_days=7|30] [engine=ENGINE]",
     "The saved AI answers that name or link the project's site, with its AI visibility score. "
     "Free.",
     "AI visibility of the project's site (project_ai_visibility_report)"},
    {"audit", "project_site_audit_schedule", "project_id", "action=now",
     "Start one site audit of a project now",
     "tessolvane project audit <project_id> [max_pages=100] [seed_url=https://...] "
     "[check_external_links=true]",
     "Start one site audit of the project's site now, from its home page unless seed_url is\n"
     "given. The audit is saved to the project: tessolvane project audits lists it and the "
     "project\n"
     "report reads it. Cost: 1 credit per page audited, up to max_pages (default 100); a start\n"
     "that is refused (for example for want of credits) costs nothing.",
     "start one site audit of the project now (project_site_audit_schedule action=now)"},
    {"audits", "project_site_audits_list", "project_id", "", "List a project's site audits",
     "tessolvane project audits <project_id> [limit=N]",
     "The project's site audits, newest first, with their health and status. Free.",
     "the project's site audits (project_site_audits_list)"},
    {"findings", "project_site_audit_findings_list", "project_id", "", "One audit's findings",
     "tessolvane project findings <project_id> audit_id=<id> [severity=error] [category=NAME]",
     "The findings of one of the project's site audits; audit_id is from tessolvane project "
     "audits. Free.",
     "one audit's findings (project_site_audit_findings_list)"},
    {"weekly", "project_site_audit_schedule", "project_id", "",
     "Read, turn on or turn off weekly site audits",
     "tessolvane project weekly <project_id> [action=get|on|off] [max_pages=100] "
     "[seed_url=https://...]",
     "Weekly site audits of the project: action=get (the default) reads the schedule, action=on\n"
     "turns weekly audits on or changes them, action=off turns them off. Turning them on spends\n"
     "nothing at once; each weekly run costs 1 credit per page audited, up to max_pages.",
     "read, turn on or turn off weekly site audits (project_site_audit_schedule)"},
}};

// Builds the parent entry of the project subcommands. projectCommands puts it at the head of its
// list; it has no place in writtenEntries, so researchEntry does not know the name "project".
command projectGroupEntry() {
  std::string help =
      "Project commands. The project ID is in tessolvane project list.\n\nSubcommands:\n";
  for (const projectRow& row : projectRows) {
    // Same two-space indent and ten-column name as in the etsy list, but nothing is added after
    // the text, since the tool is already in it. The ai row prints as "  ai", eight spaces, then
    // its description.
    help += fmt::format("  {:<10}{}\n", row.name, row.groupLine);
  }
  // crawl and project audit look alike, and only the second one feeds the project report. The help
  // of crawl says the same from its side, so keep the two texts in agreement.
  help +=
      "\nA crawl (tessolvane crawl) is not a project audit: it is not saved to a project and does\n"
      "not show in its report. Use tessolvane project audit for that.";
  // The usage line repeats the names of projectRows by hand and in the same order. As with etsy,
  // the run function is null and group is set just below.
  command c = entry("project", "A project's report, rankings and site audits (project_* tools)",
                    "tessolvane project list|report|ranks|ai|audit|audits|findings|weekly ...",
                    std::move(help), {}, nullptr);
  c.group = true;
  return c;
}

// Turns one row into a command that can be run. The entry and projectRun get strings of their own,
// so the result does not lean on the row after this call, and the flag list is empty because the
// arguments are key=value words.
command projectSubcommand(const projectRow& row) {
  std::vector<std::string> defaults;
  // Skips an empty default, which would otherwise be added as an empty word. emplace_back can make
  // a string from the view directly; push_back would not compile, because that conversion is
  // explicit.
  if (!row.defaults.empty()) defaults.emplace_back(row.defaults);
  // For the audit row this gives the name "project audit", the summary with
  // "(project_site_audit_schedule)" after it, and a run function that starts out with action=now.
  return entry(fmt::format("project {}", row.name), fmt::format("{} ({})", row.summary, row.tool),
               std::string(row.usage), std::string(row.help), {},
               projectRun(std::string(row.tool), std::string(row.arg), std::move(defaults)));
}

// ---- The written-out entries by name ----

struct namedEntry {
  // Must equal the name that the builder itself passes to entry. Nothing compares the two, so a
  // command renamed in one place would be found under one word and describe itself by another.
  std::string_view name;
  // A plain function pointer, so the table can be constexpr and a command with its help text is
  // built only when it is asked for.
  command (*make)();
};

// Lists the commands that researchEntry can build, each under its exact name, so "aeo" and
// "aeo-readiness" do not clash and the order has no effect on a lookup. project, keywords, domain,
// backlinks and the etsy subcommands have functions of their own and do not belong here. Raise the
// size together with a new row: a size that is too large leaves rows with an empty name and a null
// make.
constexpr std::array<namedEntry, 24> writtenEntries{{
    {"markets", marketsEntry},
    {"engines", enginesEntry},
    {"credits", creditsEntry},
    {"serp", serpEntry},
    {"suggest", suggestEntry},
    {"crawl", crawlEntry},
    {"search", searchEntry},
    {"scrape", scrapeEntry},
    {"page", pageEntry},
    {"fetch", fetchEntry},
    {"probe", probeEntry},
    {"metadata", metadataEntry},
    {"extract", extractEntry},
    {"brief", briefEntry},
    {"topics", topicsEntry},
    {"clusters", clustersEntry},
    {"index-check", indexCheckEntry},
    {"volatility", volatilityEntry},
    {"gap", gapEntry},
    {"ai-overview", aiOverviewEntry},
    {"aeo-readiness", readinessEntry},
    {"aeo", aeoEntry},
    {"link-sources", linkSourcesEntry},
    {"etsy", etsyGroupEntry},
}};

// Ends the program when a table has no entry of the wanted name. The noreturn mark is what lets
// researchEntry finish without a return value and lets etsySubcommand use its pointer after the
// test, so this function must never come back.
[[noreturn]] void unknownEntry(std::string_view what, std::string_view name) {
  // A string_view need not end in a zero byte, so the length goes along as the precision of %.*s.
  // printf reads that precision as an int, and passing a size_t without the cast would be
  // undefined behaviour.
  std::fprintf(stderr, "tessolvane: no %.*s entry named \"%.*s\"\n", static_cast<int>(what.size()),
               what.data(), static_cast<int>(name.size()), name.data());
  // Stops at once, without running destructors or exit handlers, so a mistyped name shows up as
  // soon as it is looked up and does not turn into an empty command.
  std::abort();
}

}  // namespace

// Finds a written-out entry by its exact name and builds it anew on each call, so the caller owns
// the result and may change it. A name that is not in writtenEntries does not return: the program
// ends with a message. Callers therefore have to pass a name from that table and not a word typed
// by the user.
command researchEntry(std::string_view name) {
  for (const namedEntry& e : writtenEntries) {
    if (e.name == name) return e.make();
  }
  // Reached only after the whole table was searched without a match.
  unknownEntry("research", name);
}

// Builds one etsy subcommand from its row. The name is the second word alone: "shop" gives the
// entry named "etsy shop". As in researchEntry, an unknown name ends the program. The etsy parent
// entry is built apart from this, by researchEntry with "etsy".
command etsySubcommand(std::string_view name) {
  const etsyRow* row = findEtsyRow(name);
  // Has to come before the next statement, which reads through row several times.
  if (row == nullptr) unknownEntry("etsy", name);
  // The views are turned into strings explicitly, because a string_view does not convert to
  // std::string by itself. The help becomes the row's text, a blank line and the plan paragraph,
  // which is why the row texts carry no ending of their own.
  return entry(fmt::format("etsy {}", row->name), fmt::format("{} ({})", row->summary, row->tool),
               std::string(row->usage), fmt::format("{}\n\n{}", row->help, etsyPlanParagraph()), {},
               etsyRun(std::string(row->tool), std::string(row->arg)));
}

// Returns the project group and its subcommands as one list, unlike the etsy entries, which are
// asked for one at a time. A row added to projectRows therefore appears here without any other
// change.
std::vector<command> projectCommands() {
  std::vector<command> out;
  // One place more than the rows, for the group entry: 8 + 1 = 9.
  out.reserve(projectRows.size() + 1);
  // The parent goes in first, so the group stands ahead of the subcommands that belong to it.
  out.push_back(projectGroupEntry());
  for (const projectRow& row : projectRows) out.push_back(projectSubcommand(row));
  return out;
}

// ---- Domain and keyword research ----

command keywordsCommand() {
  // By the help, the most a search costs without --max-credits is twice its list price: 40 + 40 =
  // 80 for 50 ideas, and 265 once --check-ads adds its 185. Filters act on what was bought and
  // never change the price, but a range also drops ideas that lack its figure, so even --min-cpc 0
  // removes those with no CPC. --include-partial names what already happens by default and stays
  // for older scripts; --complete-only is the flag that changes the list.
  return entry(
      "keywords",
      "Keyword research with metrics: volume, CPC, competition, difficulty (keyword_research)",
      "tessolvane keywords \"<seed>\" [--country US] [--language en] "
      "[--source auto|exact|questions|related|category] [--limit 50|100|150|300] [--check-ads] "
      "[--complete-only] [--stored] [--allow-older] [--max-credits N]",
      "Keyword research for one seed in one market, from DataForSEO (its Labs keyword database "
      "and\n"
      "Google Ads data): the seed's monthly searches, CPC, competition and difficulty, then its\n"
      "ideas with the same figures. The table lists ideas with all four figures; ideas with "
      "volume\n"
      "and difficulty but no CPC or no competition figure in any source checked are listed apart\n"
      "below it, with a dash for the missing figure (--complete-only counts them instead); ideas\n"
      "without volume or difficulty are counted.\n"
      "A CPC or competition missing from a keyword's current record is taken from the provider's\n"
      "monthly history when one of the last 24 months had it, printed with that month (such as\n"
      "5.89 (2026-08)). The source auto fills a short table from related searches, then category\n"
      "ideas, then their 300-idea lists, inside the cost cap.\n"
      "A CPC prints as \"no bid est.\" when the keyword's dated Google Ads record reports no CPC "
      "and\n"
      "no bid estimate, and as a dash when the source sent none.\n"
      "--check-ads asks DataForSEO's Google Ads data for the missing figures: 185 credits once "
      "per\n"
      "list, free when any account already checked it. The figures it supplies are marked with *.\n"
      "Sources: auto (ideas containing the seed), exact (the seed as one phrase, words in order),\n"
      "questions, related (Google's related searches) and category (ideas from the seed's\n"
      "category); exact and questions cost the same as one list.\n"
      "Cost of a new search: the list (40 credits for 50 ideas, 50 for 100, 65 for 150, 100 for\n"
      "300; category 65, 75, 85, 125) plus at most as much again to look up figures some ideas\n"
      "lack, so without --max-credits at most 80 for 50 ideas and 130 for 150 (--check-ads adds\n"
      "185). The web workspace quotes the same list plus 5 for Google's top 10 results, which "
      "this\n"
      "command does not buy.\n"
      "--max-credits N caps the whole search at N and names what was left out with its price; "
      "with\n"
      "--max-credits 40 (50 ideas) only the list is bought. An empty list is free.\n"
      "The command prints what it charged, part by part. Data any account bought in the last 30\n"
      "days is free.\n"
      "Every bought list is kept, dated, for 400 days. --stored reads only what is stored and "
      "never\n"
      "charges:\n"
      "  tessolvane keywords \"crm software\" --country GB --stored\n"
      "--allow-older is for a paid search: if the purchase is refused (credits, --max-credits) or\n"
      "fails, the older kept list is printed instead and nothing is charged.\n"
      "Words only, without metrics: tessolvane suggest.\n"
      "\n"
      "Filters (free; they never change what is bought)\n"
      "  --intent commercial,transactional   ideas of these intents\n"
      "  --include \"free,small business\"     ideas with any of these (--include-all: every one)\n"
      "  --exclude jobs                      drop ideas with any of these\n"
      "  --serp-feature featured_snippet     ideas whose Google page shows this feature\n"
      "  --min-volume, --max-kd, --max-cpc, --min-words and the other ranges take a number.\n"
      "An idea without a figure never passes a range on it.",
      {
          valueFlag("country", "CC", "two-letter market code (UK is read as GB)", "US"),
          valueFlag("language", "LANG", "two-letter language code", "en"),
          valueFlag("source", "SOURCE", "auto, phrase, exact, questions, related or category",
                    "auto"),
          valueFlag("limit", "N", "ideas at most: 50, 100, 150 or 300 (sets the price)", "50"),
          boolFlag("check-ads",
                   "also ask DataForSEO's Google Ads data for missing CPC and competition (185 "
                   "credits)"),
          boolFlag("complete-only",
                   "list only ideas with all four figures; count the others (free)"),
          boolFlag("include-partial",
                   "list ideas no source has a CPC or competition for (the default; kept for older "
                   "scripts)"),
          boolFlag("stored",
                   "read only a stored list (or an older kept one, dated); never charges"),
          boolFlag("allow-older",
                   "on a paid search: if the purchase is refused or fails, show an older kept list "
                   "(dated)"),
          valueFlag("min-volume", "N", "filter: monthly searches at least N (free)"),
          valueFlag("max-volume", "N", "filter: monthly searches at most N (free)"),
          valueFlag("min-kd", "N", "filter: keyword difficulty at least N, 0-100 (free)"),
          valueFlag("max-kd", "N", "filter: keyword difficulty at most N, 0-100 (free)"),
          valueFlag("min-cpc", "USD", "filter: CPC at least this (free)"),
          valueFlag("max-cpc", "USD", "filter: CPC at most this (free)"),
          valueFlag("min-words", "N", "filter: words in the keyword at least N (free)"),
          valueFlag("max-words", "N", "filter: words in the keyword at most N (free)"),
          valueFlag("intent", "LIST",
                    "filter: informational, navigational, commercial, transactional; comma "
                    "separated (free)"),
          valueFlag("include", "LIST",
                    "filter: keep ideas with any of these words or phrases, comma separated "
                    "(free)"),
          boolFlag("include-all", "with --include: keep ideas holding every one"),
          valueFlag("exclude", "LIST",
                    "filter: drop ideas with any of these words or phrases, comma separated "
                    "(free)"),
          boolFlag("questions", "filter: question ideas only (free)"),
          valueFlag("min-comp", "N", "filter: Google Ads competition at least N, 0-1 (free)"),
          valueFlag("max-comp", "N", "filter: Google Ads competition at most N, 0-1 (free)"),
          valueFlag("serp-feature", "NAME",
                    "filter: ideas whose Google page shows this feature, such as featured_snippet "
                    "(free)"),
          valueFlag("min-results", "N", "filter: Google's result count at least N (free)"),
          valueFlag("max-results", "N", "filter: Google's result count at most N (free)"),
          valueFlag("topic", "WORD", "filter: ideas in this topic, from the Topics line (free)"),
      },
      runKeywords);
}

// The direction of --compare-to is easy to turn round: the word after the command is the
// competitor and the flag takes your own domain, so the list holds what the competitor ranks for
// and you do not. gap takes your domain first, and its help points here for the same comparison,
// so the two descriptions must agree.
command domainCommand() {
  // The view sets the price: one list such as keywords is one request of 50 credits, the default
  // overview is two and costs 100, countries costs 100 for its single request, ads costs 15 and
  // google_checks nothing. Three flags govern buying: --stored never buys, --refresh buys even
  // when an answer is stored, and --allow-older counts only once a purchase was refused or failed.
  // Paging is by --limit and --offset: 100 and 200 ask for rows 201 to 300.
  return entry(
      "domain", "What a domain ranks for in Google: traffic, keywords, top pages (domain_overview)",
      "tessolvane domain <domain> [--country US] [--language en] "
      "[--view overview|keywords|top_pages|lost_keywords|competitors|countries|ads|paid_keywords|"
      "paid_competitors|google_checks | --compare-to example.com] [--stored]",
      "What a domain ranks for in Google, from DataForSEO Labs, for one market and with no "
      "keywords\n"
      "to type: estimated monthly organic traffic, the number of keywords in the top 100, its\n"
      "keywords by traffic with position, search volume, CPC, difficulty and intent, and its top\n"
      "pages.\n"
      "Each keyword shows its move since Labs' previous check of that Google page (+2 up, -2 "
      "down,\n"
      "new or same; places on the whole results page, answer boxes counted), with the totals new,\n"
      "up and down.\n"
      "--view lost_keywords: the keywords it no longer ranks for, with the place each last held,\n"
      "biggest searches first (one request, 50 credits).\n"
      "--view competitors: its organic competitors, with the keywords they share, their average\n"
      "position on them and their visits; giant sites that rank for everything are left out.\n"
      "--view countries: keywords and visits in every market Labs covers (one request of 100\n"
      "credits, whatever --country says).\n"
      "Branded keywords are marked.\n"
      "Paid search: --view ads lists the domain's newest Google search ads from Google's Ads\n"
      "Transparency Center, with Google's count of all of them (15 credits); --view paid_keywords\n"
      "the keywords Labs saw its ads on, with each ad's text (a sample, 50 credits); --view\n"
      "paid_competitors the other advertisers on them (50 credits).\n"
      "--view google_checks (free): the searches Tessolvane's own Google checks saw the domain on "
      "in\n"
      "this market: your organization's searches and rank checks on desktop, mobile and city, and\n"
      "searches at least 5 organizations made. For each: its place on the search's latest check,\n"
      "when it was last seen, its move since the check before, a day-by-day count, the sites most\n"
      "often beside it, and Search Console clicks and positions when the site is one of your\n"
      "projects with Search Console connected. It covers small sites Labs has no data on; it is a\n"
      "sample, not every keyword.\n"
      "--compare-to YOUR-DOMAIN is the keyword gap (one request, 50 credits).\n"
      "\"Not enough data\" means Labs has not seen the domain rank in that market. Traffic is a "
      "model\n"
      "estimate, and a value Labs does not hold prints as a dash.\n"
      "Cost: 50 credits per data request (the overview is two, so 100; countries is one request "
      "of\n"
      "100, as it reads up to 250 markets). An answer any account bought in the last 7 days is "
      "free,\n"
      "and so is an answer with no data. --stored reads only what is stored and never charges;\n"
      "--refresh buys a new answer. Every answer bought is kept, dated, for 400 days: --stored "
      "also\n"
      "shows an older kept answer when none from the last 7 days is stored (free, marked with its\n"
      "date and age), and --allow-older shows it in place of a purchase that is refused or fails.",
      {
          valueFlag("country", "CC", "two-letter market code", "US"),
          valueFlag("language", "LANG", "two-letter language code", "en"),
          valueFlag("view", "VIEW",
                    "overview (keywords and top pages), keywords, top_pages, lost_keywords, "
                    "competitors, countries, ads, paid_keywords, paid_competitors or google_checks "
                    "(free)",
                    "overview"),
          valueFlag("compare-to", "DOMAIN",
                    "your domain: list the keywords <domain> ranks for and it does not (keyword "
                    "gap)"),
          valueFlag("limit", "N", "rows per view (1-100)", "100"),
          valueFlag("offset", "N", "rows to skip (0-1000)", "0"),
          boolFlag("stored", "read only stored answers; never charges"),
          boolFlag("refresh", "buy a new answer even when one is stored"),
          boolFlag("allow-older",
                   "if the purchase is refused or fails, show an older kept answer (dated)"),
      },
      runDomain);
}

// --view declares no default, unlike in domain, because leaving it out differs from --view
// overview: the plain command buys the overview as two requests and the backlinks list as a third,
// 3 x 60 = 180 credits, while the overview alone is 120. Declaring "overview" here would describe
// the wrong thing.
command backlinksCommand() {
  // Several options belong to one view, and their flag texts start with its name, as --disavow
  // does with audit. The toxic score is split at 30 and 60, so 59 is still review and 60 is toxic.
  // The gap leaves out spam scores above 30 unless --max-spam says otherwise, and that cut is told
  // only in the help because it is no default for the other views. --subdomains takes true or
  // false and not a bare switch, since it is on by default and needs a way to be turned off.
  return entry(
      "backlinks", "Backlinks, referring domains and spam score of a domain or page (backlinks)",
      "tessolvane backlinks <domain-or-url> [--view "
      "overview|backlinks|referring_domains|anchors|pages|audit [--disavow]] [--gap-with "
      "YOUR-DOMAIN [--show-link-farms]] [--sort best|newest|backlinks|domains] [--one-per-domain] "
      "[--dofollow] [--max-spam N] [--stored]",
      "Who links to a domain or page, from DataForSEO's backlinks index: a large sample of the\n"
      "web's links that the provider keeps refreshing.\n"
      "Without --view: the summary (backlinks, referring domains and pages, site strength 0-100,\n"
      "spam scores, broken links), the monthly history since January 2019 with new and lost "
      "links,\n"
      "the profile (followed or nofollow, link types, address endings and countries as shares,\n"
      "referring IPs) and the best backlinks.\n"
      "Lists hold 100 rows a request; --offset 100, 200 and so on (up to 1000) gets the next "
      "ones.\n"
      "Three different 0-100 scores, each under its own name: Site strength (a website overall),\n"
      "Link value (a linking website's links, or the links with one anchor, to the target; not "
      "that\n"
      "website's own site strength) and Page strength (one of the target's pages).\n"
      "Views:\n"
      "  backlinks          the links to the target: best (the links worth the most to it) or\n"
      "                     newest (most recently found first)\n"
      "  referring_domains  the linking websites: best (most link value), backlinks or newest\n"
      "  anchors            the link texts: best (most backlinks), domains or newest\n"
      "  pages              the target's pages that have links, strongest first\n"
      "  audit              the backlink audit, riskiest linking site first\n"
      "The audit gives each linking site a toxic score (0-100, higher is worse) with its reasons "
      "in\n"
      "plain words: toxic (60 and above), review (30-59) or fine; 100 sites a request, the "
      "riskiest\n"
      "first. Disavow and Keep choices saved in the web workspace apply too. --disavow prints "
      "only\n"
      "the disavow file, in Google's format; save it by redirecting standard output.\n"
      "Spam score (0-100) is how likely a linking website is spam; first seen is the date the "
      "index\n"
      "first found a link.\n"
      "Backlink gap: run it on a competitor with --gap-with YOUR-DOMAIN (one data request, 60\n"
      "credits). It leaves out link farms (websites that started linking to the competitor in the\n"
      "last 6 months from 500 or more of their pages) and websites with a spam score above 30, "
      "and\n"
      "says so; --show-link-farms keeps the farms and --max-spam 100 keeps every spam score.\n"
      "A value the index does not hold prints as a dash, never 0.\n"
      "Cost: 60 credits per data request, the overview counting as two (so the default costs "
      "180).\n"
      "An answer any account bought in the last 7 days is free, and so is an answer with no data.\n"
      "--stored reads only what is stored and never charges; --refresh buys a new answer. Every\n"
      "bought answer is kept, dated, for 400 days: --stored also shows an older kept answer when\n"
      "none from the last 7 days is stored (free, marked with its date and age), and "
      "--allow-older\n"
      "shows it in place of a purchase that is refused or fails.\n"
      "  tessolvane backlinks example.com --view audit --disavow > disavow.txt\n"
      "  tessolvane backlinks competitor.com --gap-with example.com",
      {
          valueFlag("view", "VIEW",
                    "overview, backlinks, referring_domains, anchors, pages or audit (default: "
                    "overview and backlinks)"),
          boolFlag("disavow",
                   "--view audit: print only the disavow file (toxic sites not marked Keep, plus "
                   "those marked Disavow)"),
          valueFlag("gap-with", "DOMAIN",
                    "backlink gap: run on a competitor; lists the websites linking to it but not "
                    "to DOMAIN (your own)"),
          boolFlag("show-link-farms",
                   "--gap-with: keep the link farms (websites that started linking in the last 6 "
                   "months from 500+ of their pages), left out by default"),
          valueFlag("sort", "ORDER",
                    "backlinks: best (the links worth the most to the target; not sorted by domain "
                    "rank) or newest (most recently found first); referring_domains: best (most "
                    "link value), backlinks or newest; anchors: best (most backlinks), domains or "
                    "newest",
                    "best"),
          boolFlag("one-per-domain", "backlinks: at most one link per referring domain"),
          boolFlag("dofollow", "backlinks: only links search engines follow (no nofollow)"),
          valueFlag("max-spam", "N",
                    "leave out links and domains with a spam score (0-100, how likely spam) above "
                    "N"),
          valueFlag("limit", "N", "rows of a list (1-100)", "100"),
          valueFlag("offset", "N", "rows of a list to skip (0-1000)", "0"),
          valueFlag("subdomains", "BOOL", "for a domain, include its subdomains (true or false)",
                    "true"),
          boolFlag("stored", "read only stored answers; never charges"),
          boolFlag("refresh", "buy a new answer even when one is stored"),
          boolFlag("allow-older",
                   "if the purchase is refused or fails, show an older kept answer (dated)"),
      },
      runBacklinks);
}

}  // namespace tessolvane
