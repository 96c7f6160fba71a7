// The JSON module: values with exact number text and member order, a strict parser, a writer and
// a re-indenter for raw bytes.

#include "packages/json/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "packages/base/number.hpp"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the valid UTF-8 sequence starting at p (at most n bytes available), or 0 when
// the bytes there are not one: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8Length(const unsigned char* p, size_t n, char32_t* cp) {
  unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  v = (v << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < len; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  *cp = v;
  return len;
}

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Bytes a string literal can hold as they are: printable ASCII other than " and \.
// With HTML escaping, < > & are excluded as well.
struct PlainTable {
  bool plain[256] = {};
  bool plainHTML[256] = {};
  constexpr PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = plainHTML[c] = c != '"' && c != '\\';
    plainHTML[static_cast<int>('<')] = plainHTML[static_cast<int>('>')] =
        plainHTML[static_cast<int>('&')] = false;
  }
};
constexpr PlainTable kPlain;

void appendUnicodeEscape(std::string& out, unsigned v) {
  char buf[6] = {
      '\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out.append(buf, 6);
}

void appendQuoted(std::string& out, std::string_view s, bool html) {
  const bool* plain = html ? kPlain.plainHTML : kPlain.plain;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0, start = 0;
  out.push_back('"');
  while (i < n) {
    unsigned char c = p[i];
    if (plain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp;
      size_t len = utf8Length(p + i, n - i, &cp);
      if (len != 0 && cp != 0x2028 && cp != 0x2029) {
        i += len;
        continue;
      }
      out.append(s.data() + start, i - start);
      appendUnicodeEscape(out, len == 0 ? 0xFFFD : cp);
      i += len == 0 ? 1 : len;
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        appendUnicodeEscape(out, c);  // other C0 controls, and < > & under HTML escaping
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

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
    if (error_.empty()) error_ = std::move(msg);
    return false;
  }
  bool eof() { return fail("unexpected end of JSON input"); }

 private:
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
    const char* run = p_;
    if (out && out->empty()) {
      // Size the text once: a long string would otherwise be copied on every growth.
      const char* q = p_;
      while (q != end_ && *q != '"') q += (*q == '\\' && q + 1 != end_) ? 2 : 1;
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
        char32_t cp;
        size_t len = utf8Length(reinterpret_cast<const unsigned char*>(p_),
                                static_cast<size_t>(end_ - p_), &cp);
        if (len == 0) {
          // Like the decoders this program talks to, an invalid byte is read as U+FFFD
          // rather than failing the whole document.
          if (out) {
            out->append(run, p_);
            appendUTF8(*out, 0xFFFD);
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
          if (out) appendUTF8(*out, cp);
          break;
        }
        default:
          --p_;
          return fail("invalid character " + describeChar(e) + " in string escape code");
      }
      if (plain && out) out->push_back(plain);
      run = p_;
    }
  }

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
    const size_t base = items_.size();
    skipSpace();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      --depth_;
      if (out) *out = Value::array();
      return true;
    }
    for (;;) {
      if (out) {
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
      if (*p_ != '"') {
        return fail("invalid character " + describeChar(*p_) +
                    " looking for beginning of object key string");
      }
      ++p_;
      std::string key;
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
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return m[a].first < m[b].first; });
    std::vector<bool> drop(n, false);
    bool any = false;
    for (size_t g = 0; g < n;) {
      size_t e = g + 1;
      while (e < n && m[idx[e]].first == m[idx[g]].first) ++e;
      if (e - g > 1) {
        any = true;
        m[idx[g]].second = std::move(m[idx[e - 1]].second);
        for (size_t k = g + 1; k < e; ++k) drop[idx[k]] = true;
      }
      g = e;
    }
    if (!any) return;
    size_t w = 0;
    for (size_t r = 0; r < n; ++r) {
      if (drop[r]) continue;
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
  std::string error_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

base::Error syntaxError(const Parser& p) {
  return base::newError(p.error());
}

// Checks that the whole text is one JSON value (white space around it allowed).
base::Error check(std::string_view text, int maxDepth) {
  ParseOptions opts;
  opts.maxDepth = maxDepth;
  Parser p(text, opts);
  if (!p.value(nullptr)) return syntaxError(p);
  p.skipSpace();
  if (!p.atEnd()) {
    p.fail("invalid character " + describeChar(text[p.offset()]) + " after top-level value");
    return syntaxError(p);
  }
  return {};
}

void newline(std::string& out, std::string_view unit, int depth) {
  out.push_back('\n');
  for (int i = 0; i < depth; ++i) out.append(unit);
}

// Streamed output gathers in a buffer of about this size before it goes to the sink.
constexpr size_t kPiece = 64 * 1024;

// Where the writers hand their buffer on when they stream; without a sink the buffer is the
// whole result. Pieces end on character boundaries (the writers only produce valid UTF-8), so a
// sink can filter each piece on its own.
struct Spill {
  Sink* sink = nullptr;

  void maybe(std::string& out) const {
    if (sink != nullptr && out.size() >= kPiece) flush(out, false);
  }
  void flush(std::string& out, bool all) const {
    if (sink == nullptr || out.empty()) return;
    size_t cut = out.size();
    if (!all) {
      // Keep back the start of a character that is not complete yet.
      for (size_t back = 1; back <= 3 && back <= out.size(); ++back) {
        const auto c = static_cast<unsigned char>(out[out.size() - back]);
        if (c < 0x80) break;
        if (c >= 0xC0) {
          const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
          if (len > back) cut = out.size() - back;
          break;
        }
      }
    }
    sink->put(std::string_view(out.data(), cut));
    out.erase(0, cut);
  }
};

// Rewrites valid JSON bytes compactly (empty unit) or indented by `unit` per level, starting at
// `depth`. Numbers keep their bytes and strings their bytes and escapes, except that an invalid
// UTF-8 sequence becomes \ufffd, so the result is valid UTF-8 whatever the source held; with
// `html`, < > & and U+2028/U+2029 inside strings are escaped.
void reformat(std::string& out, std::string_view src, std::string_view unit, int depth, bool html,
              const Spill& spill = {}) {
  const bool indenting = !unit.empty();
  const auto* bytes = reinterpret_cast<const unsigned char*>(src.data());
  size_t i = 0, n = src.size();
  while (i < n) {
    spill.maybe(out);
    char c = src[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        ++i;
        break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        size_t j = i + 1;
        while (j < n && isSpace(src[j])) ++j;
        out.push_back(c);
        if (j < n && src[j] == close) {
          out.push_back(close);
          i = j + 1;
        } else {
          ++depth;
          if (indenting) newline(out, unit, depth);
          i = j;
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        if (indenting) newline(out, unit, depth);
        out.push_back(c);
        ++i;
        break;
      case ',':
        out.push_back(',');
        if (indenting) newline(out, unit, depth);
        ++i;
        break;
      case ':':
        out.push_back(':');
        if (indenting) out.push_back(' ');
        ++i;
        break;
      case '"': {
        size_t start = i;
        ++i;
        while (i < n && src[i] != '"') {
          const unsigned char b = bytes[i];
          if (b == '\\') {
            i += 2;
            continue;
          }
          if (b < 0x80) {
            if (html && (b == '<' || b == '>' || b == '&')) {
              out.append(src.data() + start, i - start);
              appendUnicodeEscape(out, b);
              start = ++i;
            } else {
              ++i;
            }
            continue;
          }
          char32_t cp;
          const size_t len = utf8Length(bytes + i, n - i, &cp);
          if (len == 0 || (html && (cp == 0x2028 || cp == 0x2029))) {
            out.append(src.data() + start, i - start);
            appendUnicodeEscape(out, len == 0 ? 0xFFFD : cp);
            i += len == 0 ? 1 : len;
            start = i;
          } else {
            i += len;
          }
          if (spill.sink != nullptr && i - start >= kPiece) {
            // A long string goes out in pieces too.
            out.append(src.data() + start, i - start);
            start = i;
            spill.maybe(out);
          }
        }
        ++i;  // the closing quote
        out.append(src.data() + start, i - start);
        break;
      }
      default: {
        size_t start = i;
        while (i < n && !isSpace(src[i]) && src[i] != ',' && src[i] != ']' && src[i] != '}' &&
               src[i] != ':')
          ++i;
        out.append(src.data() + start, i - start);
      }
    }
  }
}

class Writer {
 public:
  Writer(std::string& out, const WriteOptions& opts, Spill spill = {})
      : out_(out), opts_(opts), spill_(spill) {}

  void value(const Value& v, int depth) {
    spill_.maybe(out_);
    switch (v.kind()) {
      case Kind::Null:
        out_ += "null";
        break;
      case Kind::Bool:
        out_ += v.boolean() ? "true" : "false";
        break;
      case Kind::Number:
        if (validNumber(v.text())) {
          out_ += v.text();
        } else {
          appendQuoted(out_, v.text(), opts_.escapeHTML);
        }
        break;
      case Kind::String:
        appendQuoted(out_, v.text(), opts_.escapeHTML);
        break;
      case Kind::Raw:
        raw(v.text(), depth);
        break;
      case Kind::Array:
        array(v, depth);
        break;
      case Kind::Object:
        object(v, depth);
        break;
    }
  }

 private:
  bool indenting() const { return !opts_.indent.empty(); }

  void raw(const std::string& bytes, int depth) {
    if (bytes.empty()) {
      out_ += "null";
      return;
    }
    if (check(bytes, ParseOptions{}.maxDepth)) {
      // Not JSON after all: keep the bytes, as a string, so the document stays valid.
      appendQuoted(out_, bytes, opts_.escapeHTML);
      return;
    }
    if (spill_.sink == nullptr) {
      // Room for the bytes and a share of indentation, so a large document grows at most once.
      const size_t room = bytes.size() + (opts_.indent.empty() ? 0 : bytes.size() / 4);
      if (out_.capacity() < out_.size() + room) out_.reserve(out_.size() + room);
    }
    reformat(out_, bytes, opts_.indent, depth, opts_.escapeHTML, spill_);
  }

  void array(const Value& v, int depth) {
    const auto& items = v.items();
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const Value& item : items) {
      if (!first) out_.push_back(',');
      first = false;
      if (indenting()) newline(out_, opts_.indent, depth + 1);
      value(item, depth + 1);
    }
    if (indenting()) newline(out_, opts_.indent, depth);
    out_.push_back(']');
  }

  void object(const Value& v, int depth) {
    const auto& members = v.members();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    if (v.sortedKeys()) {
      std::vector<const Member*> order;
      order.reserve(members.size());
      for (const Member& m : members) order.push_back(&m);
      std::stable_sort(order.begin(), order.end(),
                       [](const Member* a, const Member* b) { return a->first < b->first; });
      for (size_t i = 0; i < order.size(); ++i) member(*order[i], i == 0, depth);
    } else {
      for (size_t i = 0; i < members.size(); ++i) member(members[i], i == 0, depth);
    }
    if (indenting()) newline(out_, opts_.indent, depth);
    out_.push_back('}');
  }

  void member(const Member& m, bool first, int depth) {
    if (!first) out_.push_back(',');
    if (indenting()) newline(out_, opts_.indent, depth + 1);
    appendQuoted(out_, m.first, opts_.escapeHTML);
    out_.push_back(':');
    if (indenting()) out_.push_back(' ');
    value(m.second, depth + 1);
  }

  std::string& out_;
  const WriteOptions& opts_;
  Spill spill_;
};

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
    case Kind::Raw:
      return "raw JSON";
  }
  return "value";
}

bool equalMembers(const Value& a, const Value& b) {
  const auto& ma = a.members();
  const auto& mb = b.members();
  if (ma.size() != mb.size()) return false;
  if (!a.sortedKeys() && !b.sortedKeys()) {
    for (size_t i = 0; i < ma.size(); ++i) {
      if (ma[i].first != mb[i].first || !(ma[i].second == mb[i].second)) return false;
    }
    return true;
  }
  auto sorted = [](const std::vector<Member>& m) {
    std::vector<const Member*> v;
    v.reserve(m.size());
    for (const Member& x : m) v.push_back(&x);
    std::stable_sort(v.begin(), v.end(),
                     [](const Member* x, const Member* y) { return x->first < y->first; });
    return v;
  };
  auto sa = sorted(ma), sb = sorted(mb);
  for (size_t i = 0; i < sa.size(); ++i) {
    if (sa[i]->first != sb[i]->first || !(sa[i]->second == sb[i]->second)) return false;
  }
  return true;
}

}  // namespace

// ---- Value -----------------------------------------------------------------------------------

Value::Value(int v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(long long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned long v) : kind_(Kind::Number), text_(std::to_string(v)) {}
Value::Value(unsigned long long v) : kind_(Kind::Number), text_(std::to_string(v)) {}

Value::Value(double v) {
  if (std::isfinite(v)) {
    kind_ = Kind::Number;
    text_ = base::formatFloatJSON(v);
  }
}

Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::raw(std::string bytes) {
  Value v;
  v.kind_ = Kind::Raw;
  v.text_ = std::move(bytes);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

Value Value::map() {
  Value v;
  v.kind_ = Kind::Object;
  v.sorted_ = true;
  return v;
}

std::optional<int64_t> Value::asInt64() const {
  if (kind_ != Kind::Number) return std::nullopt;
  if (text_.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t v = 0;
  const char* b = text_.data();
  const char* e = b + text_.size();
  auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> Value::asDouble() const {
  if (kind_ != Kind::Number) return std::nullopt;
  return base::parseFloat(text_);
}

const Value* Value::get(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::get(std::string_view key) {
  for (Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Value::set(std::string key, Value v) {
  if (Value* existing = get(key)) {
    *existing = std::move(v);
    return *existing;
  }
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

bool Value::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

size_t Value::size() const {
  if (kind_ == Kind::Array) return items_.size();
  if (kind_ == Kind::Object) return members_.size();
  return 0;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == other.bool_;
    case Kind::Number:
    case Kind::String:
    case Kind::Raw:
      return text_ == other.text_;
    case Kind::Array:
      return items_ == other.items_;
    case Kind::Object:
      return equalMembers(*this, other);
  }
  return false;
}

// ---- parsing and writing -----------------------------------------------------------------------

base::Result<Value> parse(std::string_view text, const ParseOptions& opts) {
  Parser p(text, opts);
  Value v;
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
  first.consumed = p.offset();
  p.skipSpace();
  first.trailing = !p.atEnd();
  return first;
}

bool validNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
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
  return i == n;
}

std::string write(const Value& v, const WriteOptions& opts) {
  std::string out;
  Writer(out, opts).value(v, 0);
  return out;
}

void write(Sink& sink, const Value& v, const WriteOptions& opts) {
  std::string buffer;
  buffer.reserve(kPiece + 4096);
  const Spill spill{&sink};
  Writer(buffer, opts, spill).value(v, 0);
  spill.flush(buffer, true);
}

std::string quote(std::string_view s, bool escapeHTML) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s, escapeHTML);
  return out;
}

base::Result<std::string> indent(std::string_view text, std::string_view unit) {
  if (base::Error err = check(text, ParseOptions{}.maxDepth)) return err;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  reformat(out, text, unit, 0, false);
  return out;
}

base::Error indent(Sink& sink, std::string_view text, std::string_view unit) {
  if (base::Error err = check(text, ParseOptions{}.maxDepth)) return err;
  std::string buffer;
  buffer.reserve(kPiece + 4096);
  const Spill spill{&sink};
  reformat(buffer, text, unit, 0, false, spill);
  spill.flush(buffer, true);
  return {};
}

base::Result<std::string> compact(std::string_view text) {
  if (base::Error err = check(text, ParseOptions{}.maxDepth)) return err;
  std::string out;
  out.reserve(text.size());
  reformat(out, text, "", 0, false);
  return out;
}

// ---- Reader ----------------------------------------------------------------------------------

Reader::Reader(const Value& v) {
  if (v.isObject()) {
    obj_ = &v;
  } else if (!v.isNull()) {
    fail(std::string("json: cannot read ") + kindName(v.kind()) + " as an object");
  }
}

void Reader::fail(std::string why) {
  if (!ok_) return;
  ok_ = false;
  error_ = std::move(why);
}

const Value* Reader::field(std::string_view key, Kind want) {
  if (!obj_) return nullptr;
  const Value* v = obj_->get(key);
  if (!v || v->isNull()) return nullptr;
  if (v->kind() != want) {
    fail("json: member " + json::quote(key) + " is " + kindName(v->kind()) + ", want " +
         kindName(want));
    return nullptr;
  }
  return v;
}

Reader& Reader::str(std::string_view key, std::string& out) {
  if (const Value* v = field(key, Kind::String)) out = v->text();
  return *this;
}

Reader& Reader::boolean(std::string_view key, bool& out) {
  if (const Value* v = field(key, Kind::Bool)) out = v->boolean();
  return *this;
}

Reader& Reader::int64(std::string_view key, int64_t& out) {
  if (const Value* v = field(key, Kind::Number)) {
    if (auto n = v->asInt64()) {
      out = *n;
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() +
           ", want a 64-bit integer");
    }
  }
  return *this;
}

Reader& Reader::integer(std::string_view key, int& out) {
  if (const Value* v = field(key, Kind::Number)) {
    auto n = v->asInt64();
    if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) {
      out = static_cast<int>(*n);
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() +
           ", want an integer");
    }
  }
  return *this;
}

Reader& Reader::number(std::string_view key, double& out) {
  if (const Value* v = field(key, Kind::Number)) {
    if (auto d = v->asDouble()) {
      out = *d;
    } else {
      fail("json: member " + json::quote(key) + " is the number " + v->text() + ", out of range");
    }
  }
  return *this;
}

Reader& Reader::numberText(std::string_view key, std::string& out) {
  if (const Value* v = field(key, Kind::Number)) out = v->text();
  return *this;
}

Reader& Reader::any(std::string_view key, Value& out) {
  if (!obj_) return *this;
  const Value* v = obj_->get(key);
  if (v && !v->isNull()) out = *v;
  return *this;
}

Reader& Reader::strings(std::string_view key, std::vector<std::string>& out) {
  const Value* v = field(key, Kind::Array);
  if (!v) return *this;
  std::vector<std::string> result;
  result.reserve(v->items().size());
  for (const Value& item : v->items()) {
    if (item.isString()) {
      result.push_back(item.text());
    } else if (item.isNull()) {
      result.emplace_back();
    } else {
      fail("json: member " + json::quote(key) + " holds " + kindName(item.kind()) +
           ", want strings");
      return *this;
    }
  }
  out = std::move(result);
  return *this;
}

const Value* Reader::object(std::string_view key) {
  return field(key, Kind::Object);
}

const Value* Reader::array(std::string_view key) {
  return field(key, Kind::Array);
}

}  // namespace json
