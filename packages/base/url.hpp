// A small URL splitter that keeps what was written (no re-encoding of the path), so canonical
// forms can be compared byte for byte; form and query encoding; HTTP reason phrases.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/base/error.hpp"

namespace base {

struct URL {
  std::string scheme;       // lower-cased
  bool hasUser = false;     // userinfo was present
  std::string user;         // raw userinfo, without the "@"
  std::string host;         // host and port as written ("localhost:8080", "[::1]:5")
  std::string path;         // decoded path
  std::string rawPath;      // the path as written when it differs from the decoded form
  std::string rawQuery;     // without the "?"
  bool forceQuery = false;  // a "?" with nothing after it
  std::string fragment;     // decoded fragment
  std::string rawFragment;  // the fragment as written when it differs from the decoded form
  std::string opaque;       // "mailto:x": what follows the scheme when it is not a path
  bool omitHost = false;    // "file:/x": a scheme and a path without "//"

  std::string hostname() const;  // host without port and brackets
  std::string port() const;
  std::string string() const;  // written back
};

// Control characters (below 0x20, DEL), bad %-escapes, a bad port, a character a host may not
// hold, and a scheme-less text whose first segment holds ":" are errors.
Result<URL> parseURL(std::string_view s);

using FormValues = std::vector<std::pair<std::string, std::string>>;
// Keys sorted (stable for repeated keys), space as "+", A-Za-z0-9-_.~ kept, the rest %XX.
std::string formEncode(const FormValues& values);
std::string queryEscape(std::string_view s);
std::string pathEscape(std::string_view s);
// Parses a query; a bad pair is dropped and reported as the error (the rest is still parsed).
FormValues parseQuery(std::string_view q, Error* err = nullptr);
Result<std::string> queryUnescape(std::string_view s);
// Decodes each %XX of a path ("+" stays "+"); a malformed escape is an error.
Result<std::string> pathUnescape(std::string_view s);
// The text without the "/" characters at its end ("https://h/mcp//" is "https://h/mcp").
std::string_view trimTrailingSlashes(std::string_view s);

// "OK", "Request Entity Too Large", ...; empty for an unknown status.
std::string_view statusText(int status);

}  // namespace base
