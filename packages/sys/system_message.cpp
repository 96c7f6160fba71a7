#include "packages/sys/system_message.hpp"

#include <fmt/format.h>

#include "packages/base/unicode.hpp"

namespace sys {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isQuote(char c) {
  return c == '\'' || c == '"';
}

// Whether a space before this character is one too many once an insert is gone.
bool endsClause(char c) {
  return c == ' ' || c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' ||
         c == ')' || c == '\r' || c == '\n';
}

// fillMessageInserts, and whether the text had a first insert that `first` filled.
std::string fillInserts(std::string_view text, std::string_view first, bool& filled) {
  filled = false;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '%' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char next = text[i + 1];
    if (next >= '1' && next <= '9') {
      // "%1" to "%99", maybe with a printf format: "%1!d!".
      size_t end = i + 2;
      if (end < text.size() && isDigit(text[end])) ++end;
      const bool isFirst = end == i + 2 && next == '1';
      if (end < text.size() && text[end] == '!') {
        if (const size_t close = text.find('!', end + 1); close != std::string_view::npos) {
          end = close + 1;
        }
      }
      if (isFirst && !first.empty()) {
        out += first;
        filled = true;
        i = end;
        continue;
      }
      // Dropped with the quotes around it, and with the space after it at the start of a line
      // ("%1 is" reads "is"), else with the space before it ("for %1." reads "for.").
      if (!out.empty() && isQuote(out.back()) && end < text.size() && text[end] == out.back()) {
        out.pop_back();
        ++end;
      }
      if (end < text.size() && text[end] == ' ' && (out.empty() || out.back() == '\n')) {
        ++end;
      } else if (end == text.size() || endsClause(text[end])) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
      }
      i = end;
      continue;
    }
    switch (next) {
      case '0':  // the text ends here
        return std::string(base::trimSpace(out));
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '%':
      case ' ':
      case '.':
      case '!':
        out += next;
        break;
      default:
        out += c;
        out += next;
        break;
    }
    i += 2;
  }
  return std::string(base::trimSpace(out));
}

}  // namespace

std::string fillMessageInserts(std::string_view text, std::string_view first) {
  bool filled = false;
  return fillInserts(text, first, filled);
}

std::string describePathFailure(std::string_view op, std::string_view path, std::string_view text) {
  bool filled = false;
  std::string message = fillInserts(text, path, filled);
  if (!filled) return fmt::format("{} {}: {}", op, path, message);
  // An operation written with its own colon ("exec:") keeps just that one.
  if (op.ends_with(':')) op.remove_suffix(1);
  return fmt::format("{}: {}", op, message);
}

}  // namespace sys
