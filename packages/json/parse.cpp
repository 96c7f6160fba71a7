// The strict JSON parser (the grammar json.hpp states at parse), depth-limited, UTF-8 aware,
// keeping number text and member order.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "packages/base/unicode.hpp"
#include "packages/json/internal.hpp"
#include "packages/json/json.hpp"

namespace json {

namespace {

// Names one byte for an error message. A character of several bytes is named by the byte at hand,
// so the first byte of "é" reads '\xc3'.
std::string describeChar(char c) {
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\'':
      return "'\\''";
    default:
      break;
  }
  // The shifts below need the unsigned value; a negative char would index outside kHex.
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  std::string s = "'\\x";
  s.push_back(kHex[u >> 4]);
  s.push_back(kHex[u & 0xF]);
  s.push_back('\'');
  return s;
}

// The recursive-descent parser. With a null output it only checks the text.
class Parser {
 public:
  // The text and the options are referenced, not copied, so both must outlive the parser.
  Parser(std::string_view text, const ParseOptions& opts)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), opts_(opts) {}

  // Parses one value after optional white space; p_ is left just after it.
  bool value(Value* out) {
    skipSpace();
    if (p_ == end_) return eof();
    char c = *p_;
    switch (c) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        ++p_;
        // Checking still walks the whole literal for errors but builds no string.
        if (!out) return str(nullptr);
        std::string s;
        if (!str(&s)) return false;
        *out = Value(std::move(s));
        return true;
      }
      case 't':
        return literal("true", out, Value(true));
      case 'f':
        return literal("false", out, Value(false));
      case 'n':
        return literal("null", out, Value());
      default:
        if (c == '-' || isDigit(c)) return number(out);
        return fail("invalid character " + describeChar(c) + " looking for beginning of value");
    }
  }

  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }
  bool atEnd() const { return p_ == end_; }
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }
  const std::string& error() const { return error_; }

  bool fail(std::string msg) {
    // The first message wins, so a caller that fails again after a nested failure cannot hide the
    // original cause.
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }
  bool eof() { return fail("unexpected end of JSON input"); }

 private:
  // The byte after the word is not looked at: "truex" passes here and the caller then rejects the
  // "x". A text that ends early, such as "tru", is reported as unexpected end of input.
  bool literal(std::string_view word, Value* out, Value v) {
    for (size_t i = 0; i < word.size(); ++i) {
      if (p_ + i == end_) return eof();
      if (p_[i] != word[i]) {
        p_ += i;
        return fail("invalid character " + describeChar(*p_) + " in literal " + std::string(word) +
                    " (expecting '" + word[i] + "')");
      }
    }
    p_ += word.size();
    if (out) *out = std::move(v);
    return true;
  }

  // Called with p_ on "-" or a digit. After a leading "0" no further digits are taken, so "01"
  // yields 0 and leaves the "1" for the caller to refuse. The grammar is repeated in validNumber,
  // and the two have to agree.
  bool number(Value* out) {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return eof();
    if (*p_ == '0') {
      ++p_;
    } else if (isDigit(*p_)) {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    } else {
      return fail("invalid character " + describeChar(*p_) + " in numeric literal");
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return eof();
      if (!isDigit(*p_))
        return fail("invalid character " + describeChar(*p_) +
                    " after decimal point in numeric literal");
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return eof();
      if (!isDigit(*p_))
        return fail("invalid character " + describeChar(*p_) + " in exponent of numeric literal");
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (out) *out = Value::number(std::string(start, p_));
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u"; -1 on error (reported).
  int32_t hex4() {
    // Four digits reach at most 0xFFFF, so -1 can never be a real value. For "00e9" the steps give
    // 0, 0, 14 and 14 * 16 + 9 = 233, which is U+00E9.
    int32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) {
        eof();
        return -1;
      }
      int h = hexValue(*p_);
      if (h < 0) {
        fail("invalid character " + describeChar(*p_) + " in \\u hexadecimal character escape");
        return -1;
      }
      v = v * 16 + h;
      ++p_;
    }
    return v;
  }

  // Reads a string literal after its opening quote, up to and including the closing quote.
  bool str(std::string* out) {
    // Start of the bytes that were accepted but not yet appended. They are copied in one block
    // when the string closes, at an escape or at an invalid byte, and run must then be moved past
    // what was handled.
    const char* run = p_;
    if (out && out->empty()) {
      // Size the text once: a long string would otherwise be copied on every growth.
      const char* q = p_;
      while (q != end_ && *q != '"') q += (*q == '\\' && q + 1 != end_) ? 2 : 1;
      // This is an estimate, not a limit: escapes shrink when decoded, but an invalid byte grows
      // to the three bytes of U+FFFD, and then the string simply grows again.
      out->reserve(static_cast<size_t>(q - p_));
    }
    for (;;) {
      // Fast path over plain bytes.
      while (p_ != end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return eof();
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(run, p_);
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        size_t len = 0;
        const char32_t cp =
            base::decodeCodePoint(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, &len);
        // The length tells a decoding failure from a real U+FFFD in the text, which takes three
        // bytes and is kept like any other character.
        if (cp == 0xFFFD && len == 1) {
          // Like the decoders this program talks to, an invalid byte is read as U+FFFD
          // rather than failing the whole document.
          if (out) {
            out->append(run, p_);
            base::appendUTF8(*out, 0xFFFD);
          }
          ++p_;
          run = p_;
          continue;
        }
        p_ += len;
        continue;
      }
      if (c < 0x20) return fail("invalid character " + describeChar(*p_) + " in string literal");
      // A backslash escape.
      if (out) out->append(run, p_);
      ++p_;
      if (p_ == end_) return eof();
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          plain = e;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          int32_t v = hex4();
          if (v < 0) return false;
          char32_t cp = static_cast<char32_t>(v);
          if (v >= 0xD800 && v < 0xDC00) {
            // A high surrogate pairs only with a directly following \u low surrogate.
            cp = 0xFFFD;
            // Six bytes are needed for a full second escape. With fewer, the lone half becomes
            // U+FFFD and the loop goes on to report the cut text.
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* save = p_;
              p_ += 2;
              int32_t lowv = hex4();
              if (lowv < 0) return false;
              if (lowv >= 0xDC00 && lowv < 0xE000) {
                cp = 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) +
                     (static_cast<char32_t>(lowv) - 0xDC00);
              } else {
                p_ = save;  // the next escape stands on its own
              }
            }
          } else if (v >= 0xDC00 && v < 0xE000) {
            cp = 0xFFFD;
          }
          if (out) base::appendUTF8(*out, cp);
          break;
        }
        default:
          --p_;
          return fail("invalid character " + describeChar(e) + " in string escape code");
      }
      if (plain && out) out->push_back(plain);
      // Without this restart the bytes of the escape itself would be copied along with the next
      // block.
      run = p_;
    }
  }

  // Each array or object that closes takes its level back; a failed one does not need to, because
  // failure ends the parse. With maxDepth 1, "[1]" passes and "[[1]]" fails. The limit also bounds
  // the recursion of value, array and object.
  bool enter() {
    if (++depth_ > opts_.maxDepth) return fail("exceeded max depth");
    return true;
  }

  // Elements and members are gathered on scratch stacks shared by all levels and moved into
  // a container of the exact size when the array or object closes, so a large document costs
  // one allocation per container instead of a series of regrowths.
  bool array(Value* out) {
    if (!enter()) return false;
    ++p_;
    // Everything from this index up belongs to this array. For "[1,[2,3]]" the inner array starts
    // at 1, pushes 2 and 3, moves them out and cuts the stack back to one entry; only then does
    // the outer level push the finished inner array.
    const size_t base = items_.size();
    skipSpace();
    // An empty array is accepted only here. After a comma the loop wants a value, so "[1,]" fails
    // on the "]".
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      if (out) *out = Value::array();
      return true;
    }
    for (;;) {
      if (out) {
        // Parsed into a local first, because nested arrays push onto items_ and may reallocate it,
        // which would leave a pointer to an element dangling.
        Value item;
        if (!value(&item)) return false;
        items_.push_back(std::move(item));
      } else if (!value(nullptr)) {
        return false;
      }
      skipSpace();
      if (p_ == end_) return eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        --depth_;
        if (out) {
          std::vector<Value> items(std::make_move_iterator(items_.begin() + base),
                                   std::make_move_iterator(items_.end()));
          // Drops the moved-from entries so that the parent's elements are on top again; the stack
          // keeps its capacity for the next container.
          items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(base), items_.end());
          *out = Value::array(std::move(items));
        }
        return true;
      }
      return fail("invalid character " + describeChar(*p_) + " after array element");
    }
  }

  bool object(Value* out) {
    if (!enter()) return false;
    ++p_;
    const size_t base = members_.size();
    skipSpace();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      --depth_;
      if (out) *out = newObject();
      return true;
    }
    for (;;) {
      skipSpace();
      if (p_ == end_) return eof();
      // Checked on every round, so the "}" in "{"a":1,}" is refused as a missing key.
      if (*p_ != '"') {
        return fail("invalid character " + describeChar(*p_) +
                    " looking for beginning of object key string");
      }
      ++p_;
      std::string key;
      // When only checking, keys are not kept, so duplicates go unnoticed; they are no error when
      // parsing either.
      if (!str(out ? &key : nullptr)) return false;
      skipSpace();
      if (p_ == end_) return eof();
      if (*p_ != ':') return fail("invalid character " + describeChar(*p_) + " after object key");
      ++p_;
      if (out) {
        Value item;
        if (!value(&item)) return false;
        members_.emplace_back(std::move(key), std::move(item));
      } else if (!value(nullptr)) {
        return false;
      }
      skipSpace();
      if (p_ == end_) return eof();
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        --depth_;
        if (out) {
          *out = newObject();
          auto& members = out->members();
          members.assign(std::make_move_iterator(members_.begin() + base),
                         std::make_move_iterator(members_.end()));
          members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
          // Has to wait until the members have left the scratch stack, since it works on the whole
          // vector it is given.
          dedupe(members);
        }
        return true;
      }
      return fail("invalid character " + describeChar(*p_) + " after object key:value pair");
    }
  }

  Value newObject() const {
    Value v = Value::object();
    if (opts_.objectsAsMaps) v.setSortedKeys(true);
    return v;
  }

  // Duplicate keys: the last value wins, in the place of the first.
  static void dedupe(std::vector<Member>& m) {
    size_t n = m.size();
    if (n < 2) return;
    // Small objects are compared pair by pair, at most 120 comparisons for 16 members, which
    // spares the usual object without duplicates the allocations below.
    if (n <= 16) {
      bool dup = false;
      for (size_t i = 0; i < n && !dup; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
          if (m[i].first == m[j].first) {
            dup = true;
            break;
          }
        }
      }
      if (!dup) return;
    }
    std::vector<size_t> idx(n);
    std::iota(idx.begin(), idx.end(), size_t{0});
    // Sorting positions leaves the members where they are. Stability matters: within a group of
    // equal keys the first entry is the earliest member and the last entry the latest.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return m[a].first < m[b].first; });
    std::vector<bool> drop(n, false);
    bool any = false;
    for (size_t g = 0; g < n;) {
      size_t e = g + 1;
      while (e < n && m[idx[e]].first == m[idx[g]].first) ++e;
      if (e - g > 1) {
        any = true;
        // With a=1, b=2, a=3 the sorted positions are 0, 2, 1. The value 3 moves into member 0 and
        // member 2 is dropped, leaving a=3, b=2.
        m[idx[g]].second = std::move(m[idx[e - 1]].second);
        for (size_t k = g + 1; k < e; ++k) drop[idx[k]] = true;
      }
      g = e;
    }
    if (!any) return;
    size_t w = 0;
    for (size_t r = 0; r < n; ++r) {
      if (drop[r]) continue;
      // The test avoids moving a member onto itself, which could empty its strings and vectors.
      if (w != r) m[w] = std::move(m[r]);
      ++w;
    }
    m.erase(m.begin() + static_cast<std::ptrdiff_t>(w), m.end());
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const ParseOptions& opts_;
  int depth_ = 0;
  // Empty as long as nothing has failed, which is what fail tests.
  std::string error_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Meaningful only after a failure, since the message is empty before one.
base::Error syntaxError(const Parser& p) {
  return base::newError(p.error());
}

}  // namespace

// Checks that the whole text is one JSON value (white space around it allowed).
base::Error check(std::string_view text, int maxDepth) {
  ParseOptions opts;
  opts.maxDepth = maxDepth;
  Parser p(text, opts);
  if (!p.value(nullptr)) return syntaxError(p);
  p.skipSpace();
  if (!p.atEnd()) {
    // The index is valid because atEnd was false, and the message is kept because a successful
    // value has set none.
    p.fail("invalid character " + describeChar(text[p.offset()]) + " after top-level value");
    return syntaxError(p);
  }
  return {};
}

base::Result<Value> parse(std::string_view text, const ParseOptions& opts) {
  Parser p(text, opts);
  Value v;
  // On failure the partly read tree is discarded; the caller gets only the error.
  if (!p.value(&v)) return syntaxError(p);
  p.skipSpace();
  if (!p.atEnd()) {
    p.fail("invalid character " + describeChar(text[p.offset()]) + " after top-level value");
    return syntaxError(p);
  }
  return v;
}

bool valid(std::string_view text, int maxDepth) {
  return !check(text, maxDepth);
}

base::Result<FirstValue> parseFirst(std::string_view text, const ParseOptions& opts) {
  Parser p(text, opts);
  FirstValue first;
  if (!p.value(&first.value)) return syntaxError(p);
  // Taken before the white space is skipped: "1 2" gives consumed 1 with trailing true, "{} "
  // gives 2 with trailing false. What follows the value is not checked.
  first.consumed = p.offset();
  p.skipSpace();
  first.trailing = !p.atEnd();
  return first;
}

bool validNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  // Refuses both the empty text and a lone "-", and keeps the read below in range.
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  // Anything left over makes it no number: "01" stops after the "0", and "1 " stops before the
  // blank.
  return i == n;
}

}  // namespace json
