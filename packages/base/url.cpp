// URL splitting and writing, %-encoding in its per-component flavours, form bodies and reason
// phrases. The host is kept as written; the path is decoded and written back in its original
// form whenever that form is a valid encoding of it.

#include "packages/base/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "packages/base/quote.hpp"
#include "packages/base/unicode.hpp"

namespace base {

namespace {

// Selects the characters that may stand unescaped in a component. For decoding, host adds
// restrictions and queryComponent turns "+" into a space; the other modes decode alike.
enum class Mode { path, pathSegment, host, userPassword, queryComponent, fragment };

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The caller must have checked the digit with isHex: any other character falls through to the last
// line and gives a meaningless number.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Decides for one byte whether escape must write it as %XX. Letters, digits and "-_.~" stay in all
// modes, the reserved characters depend on the mode, and whatever is left, including "%", the
// space and bytes above 0x7F, is escaped.
bool shouldEscape(char c, Mode mode) {
  if (isAlnum(c)) return false;
  if (mode == Mode::host) {
    // Sub-delimiters, ":" of the port, "[]" of IPv6 literals, and "<>\"" which a parse rejects
    // anyway.
    switch (c) {
      // A byte not listed here goes on to the switch below, where "-", "_", "." and "~" are still
      // accepted and "/", "?" and "@" end up escaped.
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        // A whole path keeps "/" as its separator, and just "?" would end it early. A single
        // segment must escape "/" as well, or its text would turn into two segments.
        case Mode::path:
          return c == '?';
        case Mode::pathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        // ":" separates user from password and "@" ends the userinfo, so inside either part both
        // must be escaped.
        case Mode::userPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::queryComponent:
          return true;
        case Mode::fragment:
          return false;
        case Mode::host:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Works on bytes, not code points, so "é" becomes "%C3%A9". A "%" is escaped too, so applying this
// twice gives a different text: "a b" becomes "a%20b" and then "a%2520b".
std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && mode == Mode::queryComponent) {
      out += '+';
    } else if (shouldEscape(c, mode)) {
      // A plain char may be signed; without the conversion a byte such as 0xC3 would shift to a
      // negative index into the digits.
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHexUpper[b >> 4];
      out += kHexUpper[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The reverse of escape, stopping at the first error. The decoded bytes need not be valid UTF-8.
Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4" the size is 2 and i + 2 is 2, so the length
      // test fails it before the missing digit is read.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return newError("invalid URL escape " + quote(s.substr(i, 3)));
      }
      // A host may hold %-escapes only for bytes outside ASCII (and "%25" in IPv6 zones).
      if (mode == Mode::host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        // The first digit shows whether the byte is ASCII: "%41" starts with 4 and is refused,
        // "%E6" starts with 14 and passes.
        return newError("invalid URL escape " + quote(s.substr(i, 3)));
      }
      out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
      // Skips the two digits; the loop steps over the "%" itself.
      i += 2;
    } else if (c == '+' && mode == Mode::queryComponent) {
      out += ' ';
    } else {
      // Raw bytes from 0x80 up pass, so a host written directly in UTF-8 is accepted. An ASCII
      // character has to be one that escape would leave alone in a host, so a space or "/" is an
      // error.
      if (mode == Mode::host && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, mode)) {
        return newError("invalid character " + quote(s.substr(i, 1)) + " in host name");
      }
      out += c;
    }
  }
  return out;
}

// Whether s is a valid encoded form (pchars and %-escapes) for the mode.
bool validEncoded(std::string_view s, Mode mode) {
  // More lenient than escape: "[" and "]" are accepted as written, although escape would encode
  // them in a path. A "%" passes without a look at its digits, so callers also run unescape on the
  // text.
  for (char c : s) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Takes the text from the colon on. An empty text and a lone ":" are both accepted, as is ":80";
// "80" without its colon is not.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the raw characters of the userinfo. "%" is let through here and its digits are checked by
// the unescape calls in parseMain; "@" is let through because the split there is at the last one.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// Splits host and port: the port is the digits after the last ":" (when they are digits).
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view host) {
  // The results are views into the argument and live no longer than it does. "[::1]:80" gives
  // "::1" and "80". For "[::1]" the text after the last colon is "1]", which is not a port, so
  // just the brackets are removed.
  std::string_view port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

// Checks a host with its optional port and returns an empty error when both are acceptable. It
// changes nothing: the caller stores the host as written.
Error checkHost(std::string_view host) {
  std::string_view plain = host;
  if (!host.empty() && host[0] == '[') {
    // The port is looked for after the closing bracket, since the colons before it belong to the
    // address.
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return newError("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return newError("invalid port " + quote(colonPort) + " after host");
    }
    // An IPv6 zone ("%25en0") may hold any escaped byte; check only the address part.
    size_t zone = host.substr(0, close).find("%25");
    // For "[fe80::1%25en0]:80" just "[fe80::1" goes to the check below.
    if (zone != std::string_view::npos) plain = host.substr(0, zone);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon must start a port, so "h:80" and "h:" pass and "h:x" is an
    // error.
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return newError("invalid port " + quote(colonPort) + " after host");
    }
  }
  // The decoded host is thrown away; unescape runs for its error alone.
  return unescape(plain, Mode::host).error();
}

// Splits everything but the fragment.
Result<URL> parseMain(std::string_view raw) {
  // Runs before any splitting, so raw control bytes are refused in each component taken from this
  // text. An escaped one such as "%0A" passes here and is decoded later.
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return newError("net/url: invalid control character in URL");
    }
  }
  URL u;
  // Returning early leaves rawPath empty. escapedPath has the matching case, since escaping would
  // give "%2A".
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return newError("missing protocol scheme");
      u.scheme = toLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme but no leading "/", as in "mailto:x", the rest is kept undecoded and the path
  // stays empty. The query has already been split off and is kept.
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    // "a:b/c" without a scheme would read back as scheme "a".
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return newError("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" separates the host, so "a@b@h" has the host "h" and the userinfo "a@b".
    size_t at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (Error err = checkHost(host)) return err;
    u.host = std::string(host);
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return newError("net/url: invalid userinfo");
      // User and password are decoded separately just to find bad escapes. The results are dropped
      // and the userinfo is stored as written, so string() can copy it without escaping again.
      size_t colon = userinfo.find(':');
      if (Error err = unescape(userinfo.substr(0, colon), Mode::userPassword).error()) return err;
      if (colon != std::string_view::npos) {
        if (Error err = unescape(userinfo.substr(colon + 1), Mode::userPassword).error()) {
          return err;
        }
      }
      u.hasUser = true;
      u.user = std::string(userinfo);
    }
  } else if (!u.scheme.empty() && !rest.empty() && rest[0] == '/') {
    u.omitHost = true;
  }
  auto path = unescape(rest, Mode::path);
  if (!path) return path.error();
  u.path = std::move(*path);
  // The original form is kept only when plain escaping would not reproduce it. "/a%2Fb" decodes to
  // "/a/b", which escapes to "/a/b", so rawPath holds "/a%2Fb"; for "/a%20b" the two agree and
  // rawPath stays empty.
  if (escape(u.path, Mode::path) != rest) u.rawPath = std::string(rest);
  return u;
}

// rawPath is a hint that counts only while it still decodes to path. If a caller changes path and
// leaves rawPath behind, the comparison fails and the new path is escaped instead.
std::string escapedPath(const URL& u) {
  if (!u.rawPath.empty() && validEncoded(u.rawPath, Mode::path)) {
    auto p = unescape(u.rawPath, Mode::path);
    if (p && *p == u.path) return u.rawPath;
  }
  if (u.path == "*") return "*";
  return escape(u.path, Mode::path);
}

// Follows the same rule as escapedPath: rawFragment is used only while it is validly encoded and
// decodes to fragment.
std::string escapedFragment(const URL& u) {
  if (!u.rawFragment.empty() && validEncoded(u.rawFragment, Mode::fragment)) {
    auto f = unescape(u.rawFragment, Mode::fragment);
    if (f && *f == u.fragment) return u.rawFragment;
  }
  return escape(u.fragment, Mode::fragment);
}

}  // namespace

// Gives the host without port and brackets. It is computed from the stored host at each call, and
// escapes in it are left as they are.
std::string URL::hostname() const {
  return std::string(splitHostPort(host).first);
}

std::string URL::port() const {
  return std::string(splitHostPort(host).second);
}

// Puts the parts back in the order parseURL takes them from. An opaque URL has no host or path
// written, but its query and fragment still follow.
std::string URL::string() const {
  std::string out;
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!(omitHost && host.empty() && !hasUser)) {
        // A URL with a scheme and nothing else after it gets no slashes, so "http:" stays "http:".
        if (!host.empty() || !path.empty() || hasUser) out += "//";
        if (hasUser) {
          out += user;
          out += '@';
        }
        out += host;
      }
    }
    std::string p = escapedPath(*this);
    // Keeps the path from running into the host: host "h" and path "x" give "//h/x", not "//hx".
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // "a:b" as the first segment of a relative path would read as a scheme.
      std::string_view first = std::string_view(p).substr(0, p.find('/'));
      // The path "a:b" is written as "./a:b"; "x/a:b" needs no prefix, since its first segment has
      // no colon.
      if (first.find(':') != std::string_view::npos) out += "./";
    }
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  if (!fragment.empty()) {
    out += '#';
    out += escapedFragment(*this);
  }
  return out;
}

// The fragment is cut at the first "#" before the rest is parsed, so a "?" inside it starts no
// query. Later "#" characters belong to the fragment: "/a#b#c" has the fragment "b#c", which
// string() writes as "b%23c".
Result<URL> parseURL(std::string_view s) {
  size_t hash = s.find('#');
  std::string_view main = s.substr(0, hash);
  auto u = parseMain(main);
  if (!u) return wrap(fmt::format("parse {}", quote(main)), u.error());
  if (hash == std::string_view::npos) return u;
  std::string_view raw = s.substr(hash + 1);
  auto frag = unescape(raw, Mode::fragment);
  if (!frag) return wrap(fmt::format("parse {}", quote(s)), frag.error());
  u->fragment = std::move(*frag);
  // Kept under the same condition as rawPath in parseMain.
  if (escape(u->fragment, Mode::fragment) != raw) u->rawFragment = std::string(raw);
  return u;
}

// Sorts a copy by key, so the caller's order is untouched. The sort is stable, which keeps the
// values of a repeated key in their given order: b=1, a=2, b=0 gives "a=2&b=1&b=0".
std::string formEncode(const FormValues& values) {
  FormValues sorted = values;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    // An empty output marks the first pair reliably, because even an empty key and value write
    // "=".
    if (!out.empty()) out += '&';
    out += queryEscape(k);
    out += '=';
    out += queryEscape(v);
  }
  return out;
}

// For one key or value, not a whole query, because "&" and "=" are escaped too: "a b&c" becomes
// "a+b%26c".
std::string queryEscape(std::string_view s) {
  return escape(s, Mode::queryComponent);
}

// For one segment: "a/b c" becomes "a%2Fb%20c". Passing a whole path would escape its separators.
std::string pathEscape(std::string_view s) {
  return escape(s, Mode::pathSegment);
}

// Reads "+" as a space, unlike pathUnescape; a literal plus must arrive as "%2B".
Result<std::string> queryUnescape(std::string_view s) {
  return unescape(s, Mode::queryComponent);
}

// Also suits the output of pathEscape, since unescape treats path and segment alike. "+" stays a
// plus.
Result<std::string> pathUnescape(std::string_view s) {
  return unescape(s, Mode::path);
}

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  // A text of slashes alone ends up empty. The result is a view into the argument, so that must
  // outlive it.
  return s;
}

// Splits at "&" and carries on after a bad pair, so the result can hold pairs even when an error
// is reported. "a=1&b;c&d=%zz&e" gives a=1 and e with an empty value, and the error is the one
// about the semicolon, being the first.
FormValues parseQuery(std::string_view q, Error* err) {
  FormValues out;
  Error first;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!first) first = newError("invalid semicolon separator in query");
      continue;
    }
    // Empty pieces, as in "a&&b" or after a trailing "&", are skipped without an error.
    if (pair.empty()) continue;
    // Splits at the first "=" and before decoding, so "a=b=c" has the value "b=c" and an escaped
    // "%3D" in a key does not split it.
    size_t eq = pair.find('=');
    auto key = queryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!first) first = key.error();
      continue;
    }
    auto value =
        queryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      if (!first) first = value.error();
      continue;
    }
    out.emplace_back(std::move(*key), std::move(*value));
  }
  // err may be null. Otherwise it is overwritten in each call, and an empty error there means that
  // no pair was refused.
  if (err) *err = first;
  return out;
}

// The views point to string literals, so they stay valid for the whole run.
std::string_view statusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      // A status without an entry, such as 299 or 306, gives an empty view, which callers can test
      // for.
      return {};
  }
}

}  // namespace base
