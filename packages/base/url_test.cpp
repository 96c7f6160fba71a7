/*
 * Table tests for splitting and rebuilding URLs, for form, query and path escaping in both
 * directions, and for HTTP reason phrases. Most tests hold their rows in a local array and run one
 * loop over it, so a new case is normally one more row. The parse tests check the split fields and
 * also the text that string() rebuilds from them, which exposes details no column compares
 * directly. Refusals are checked only as a failed result, except for one query error whose message
 * is compared too. The tests share no state and can run in any order.
 */
#include "packages/base/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(ParseURL, Table) {
  // Rows are filled by position, and nine of the columns are plain strings, so a value put in the
  // wrong column still compiles. The opaque, forceQuery, omitHost and rawFragment fields have no
  // column; they show only through what string() returns.
  struct Case {
    std::string in, scheme, host, hostname, port, path, rawPath, rawQuery, fragment;
    bool user;
    // Differs from the input where parsing or writing normalizes: the scheme is lower-cased while
    // the host keeps its case, and a raw space or "é" in the path comes back as %20 or %C3%A9.
    std::string written;
  };
  const Case cases[] = {
      {"https://h/mcp//", "https", "h", "h", "", "/mcp//", "", "", "", false, "https://h/mcp//"},
      {"https://h", "https", "h", "h", "", "", "", "", "", false, "https://h"},
      {"HTTPS://Example.COM:443/MCP", "https", "Example.COM:443", "Example.COM", "443", "/MCP", "",
       "", "", false, "https://Example.COM:443/MCP"},
      {"http://localhost:8080", "http", "localhost:8080", "localhost", "8080", "", "", "", "",
       false, "http://localhost:8080"},
      {"https://h/a%2Fb", "https", "h", "h", "", "/a/b", "/a%2Fb", "", "", false,
       "https://h/a%2Fb"},
      {"https://h/a b", "https", "h", "h", "", "/a b", "/a b", "", "", false, "https://h/a%20b"},
      {"https://u@h/mcp", "https", "h", "h", "", "/mcp", "", "", "", true, "https://u@h/mcp"},
      {"https://h/mcp?x=1", "https", "h", "h", "", "/mcp", "", "x=1", "", false,
       "https://h/mcp?x=1"},
      {"https://h/mcp#f", "https", "h", "h", "", "/mcp", "", "", "f", false, "https://h/mcp#f"},
      {"https://[::1]:8443/", "https", "[::1]:8443", "::1", "8443", "/", "", "", "", false,
       "https://[::1]:8443/"},
      {"https://h/./a/../b", "https", "h", "h", "", "/./a/../b", "", "", "", false,
       "https://h/./a/../b"},
      {"https://h:/x", "https", "h:", "h", "", "/x", "", "", "", false, "https://h:/x"},
      {"//h/x", "", "h", "h", "", "/x", "", "", "", false, "//h/x"},
      {"h/x", "", "", "", "", "h/x", "", "", "", false, "h/x"},
      {"https://h/é", "https", "h", "h", "", "/é", "/é", "", "", false, "https://h/%C3%A9"},
      {"https://u:p%40ss@h/", "https", "h", "h", "", "/", "", "", "", true, "https://u:p%40ss@h/"},
      {"https://h/mcp?", "https", "h", "h", "", "/mcp", "", "", "", false, "https://h/mcp?"},
      {"https://h/p?a=1?b#x%20y", "https", "h", "h", "", "/p", "", "a=1?b", "x y", false,
       "https://h/p?a=1?b#x%20y"},
      {"file:/etc/x", "file", "", "", "", "/etc/x", "", "", "", false, "file:/etc/x"},
      {"https:///x", "https", "", "", "", "/x", "", "", "", false, "https:///x"},
      {"http://127.0.0.1:0/callback?code=a+b", "http", "127.0.0.1:0", "127.0.0.1", "0", "/callback",
       "", "code=a+b", "", false, "http://127.0.0.1:0/callback?code=a+b"},
      {"", "", "", "", "", "", "", "", "", false, ""},
  };
  for (const auto& c : cases) {
    auto u = parseURL(c.in);
    // ASSERT leaves the test on the first refused row, because the lines below read through the
    // result; the EXPECT checks let the remaining rows run.
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    // The port and the brackets are both removed: "[::1]:8443" gives "::1" here and "8443" below,
    // while "h:" gives "h" and an empty port.
    EXPECT_EQ(u->hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->port(), c.port) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    // A filled rawPath does not imply that path differs from it: "/a b" fills both with the same
    // text, and "/a%2Fb" keeps the escape that decoding to "/a/b" would lose.
    EXPECT_EQ(u->rawPath, c.rawPath) << c.in;
    EXPECT_EQ(u->rawQuery, c.rawQuery) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
    EXPECT_EQ(u->hasUser, c.user) << c.in;
    EXPECT_EQ(u->string(), c.written) << c.in;
  }
}

// The userinfo keeps "%41" instead of turning into "A", and the "@" in the mailto text does not
// split off a user because no "//" precedes it.
TEST(ParseURL, UserinfoAndOpaqueKeptAsWritten) {
  auto u = parseURL("https://a%41:b@h/");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->user, "a%41:b");
  auto m = parseURL("mailto:x@y");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->opaque, "x@y");
  EXPECT_EQ(m->string(), "mailto:x@y");
}

TEST(ParseURL, Refused) {
  const std::string cases[] = {
      "https://h/\n",  // control characters
      "https://h/\x7f",
      "https://h/a%zz",  // bad escape
      "https://h/a%2",
      "https://h:port/",  // bad port
      "https://[::1/",    // unclosed IPv6 literal
      "https://[::1]x/",
      "https://h h/",    // a host may not hold a space
      "https://%41/",    // nor escaped ASCII
      "https://a b@h/",  // bad userinfo
      "://h",            // missing scheme
      "1a:b/c",          // colon in a scheme-less first segment
      "https://h/#%zz",
  };
  // Only the refusal is checked, not its message. Each row is best kept to a single defect, so
  // that a row that starts to parse points at one rule.
  for (const auto& in : cases) {
    EXPECT_FALSE(parseURL(in).ok()) << in;
  }
}

TEST(FormEncode, Table) {
  struct Case {
    FormValues values;
    std::string want;
  };
  // The last two rows differ: no pairs give an empty text, but one pair with an empty key and
  // value still gives its "=".
  const Case cases[] = {
      {{{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {{{"resource", "https://h/mcp"}, {"redirect_uri", "http://127.0.0.1:5/callback"}},
       "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&resource=https%3A%2F%2Fh%2Fmcp"},
      {{{"k", "a b&c=d/é~*"}}, "k=a+b%26c%3Dd%2F%C3%A9~%2A"},
      {{{"x", "1"}, {"x", "2"}}, "x=1&x=2"},
      // Repeated keys keep their order while keys are sorted.
      {{{"y", "b"}, {"x", "2"}, {"y", "a"}, {"x", "1"}}, "x=2&x=1&y=b&y=a"},
      {{}, ""},
      {{{"", ""}}, "="},
  };
  for (const auto& c : cases) EXPECT_EQ(formEncode(c.values), c.want);
}

TEST(Escape, QueryAndPath) {
  EXPECT_EQ(queryEscape("a b+c/d?é"), "a+b%2Bc%2Fd%3F%C3%A9");
  EXPECT_EQ(queryEscape("AZaz09-_.~"), "AZaz09-_.~");
  // "/" becomes %2F, so the function suits one segment rather than a whole path; "+" stays as it
  // is, whereas queryEscape must write %2B because there "+" means a space.
  EXPECT_EQ(pathEscape("a b+c/d?é;,:@&=$"), "a%20b+c%2Fd%3F%C3%A9%3B%2C:@&=$");
  EXPECT_EQ(pathEscape("!*'()"), "%21%2A%27%28%29");
}

TEST(ParseQuery, Table) {
  struct Case {
    std::string query;
    FormValues want;
    bool ok;
  };
  // A ";" spoils the whole piece up to the next "&", so "a=1;b=2&c=3" keeps only c. Empty pieces
  // are skipped without an error, and only the first "=" splits, so "a=%41=b" reads as a with
  // "A=b".
  const Case cases[] = {
      {"a b", {{"a b", ""}}, true},
      {"a+b", {{"a b", ""}}, true},
      {"%zz", {}, false},
      {"é", {{"é", ""}}, true},
      {"x=1&y", {{"x", "1"}, {"y", ""}}, true},
      {"a=1&a=2&b", {{"a", "1"}, {"a", "2"}, {"b", ""}}, true},
      {"code=abc&state=S", {{"code", "abc"}, {"state", "S"}}, true},
      // A bad pair is dropped and the rest still read.
      {"a=%zz&b=2", {{"b", "2"}}, false},
      {"a=1;b=2&c=3", {{"c", "3"}}, false},
      {"&&a=%41=b&", {{"a", "A=b"}}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that an error from one row cannot be seen by the next.
    Error err;
    EXPECT_EQ(parseQuery(c.query, &err), c.want) << c.query;
    EXPECT_EQ(err.ok(), c.ok) << c.query;
  }
  Error err;
  parseQuery("%zz", &err);
  EXPECT_EQ(err.message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(parseQuery("x=1").size(), 1u);  // the error is optional
}

TEST(QueryUnescape, Table) {
  EXPECT_EQ(*queryUnescape("a+b%20c%C3%A9"), "a b cé");
  EXPECT_EQ(*queryUnescape(""), "");
  // The three refusals cover an escape with no digits, one cut after a single digit, and one whose
  // second digit is not hexadecimal.
  EXPECT_FALSE(queryUnescape("%").ok());
  EXPECT_FALSE(queryUnescape("%4").ok());
  EXPECT_FALSE(queryUnescape("%4g").ok());
}

TEST(TrimTrailingSlashes, Table) {
  EXPECT_EQ(trimTrailingSlashes("https://h/mcp//"), "https://h/mcp");
  // A text made only of slashes trims to nothing, so callers can get an empty result from
  // non-empty input.
  EXPECT_EQ(trimTrailingSlashes("/"), "");
  EXPECT_EQ(trimTrailingSlashes("/a/b"), "/a/b");
  EXPECT_EQ(trimTrailingSlashes(""), "");
}

TEST(PathUnescape, Table) {
  EXPECT_EQ(*pathUnescape("/a%2Fb+c%20d%C3%A9"), "/a/b+c dé");
  EXPECT_EQ(*pathUnescape(""), "");
  // Decoding runs once: the "%" that comes out of "%25" is not read as the start of another
  // escape.
  EXPECT_EQ(*pathUnescape("/%25"), "/%");
  EXPECT_FALSE(pathUnescape("/a%").ok());
  EXPECT_FALSE(pathUnescape("/a%4").ok());
  EXPECT_FALSE(pathUnescape("/a%4g").ok());
}

TEST(StatusText, Table) {
  struct Case {
    int status;
    std::string text;
  };
  // The last three rows pin the empty answer for numbers without a phrase, including 306, which
  // lies between known ones.
  const Case cases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      {0, ""},
      {306, ""},
      {599, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(statusText(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace base
