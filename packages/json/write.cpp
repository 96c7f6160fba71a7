// The JSON writer and the re-indenter of raw bytes: two-space indentation, no HTML escaping
// unless asked, maps with sorted keys, output streamed in pieces when a sink is given.
#include <algorithm>
#include <string>
#include <vector>

#include "packages/base/unicode.hpp"
#include "packages/json/internal.hpp"
#include "packages/json/json.hpp"

namespace json {

namespace {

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
      // An invalid byte decodes as U+FFFD with length 1 and is written as that escape.
      size_t len = 0;
      const char32_t cp = base::decodeCodePoint(s, i, &len);
      const bool invalid = cp == 0xFFFD && len == 1;
      if (!invalid && cp != 0x2028 && cp != 0x2029) {
        i += len;
        continue;
      }
      out.append(s.data() + start, i - start);
      appendUnicodeEscape(out, cp);
      i += len;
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
          size_t len = 0;
          const char32_t cp = base::decodeCodePoint(src, i, &len);
          const bool invalid = cp == 0xFFFD && len == 1;
          if (invalid || (html && (cp == 0x2028 || cp == 0x2029))) {
            out.append(src.data() + start, i - start);
            appendUnicodeEscape(out, cp);
            i += len;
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
      const std::vector<const Member*> order = sortedMembers(v);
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

}  // namespace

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

}  // namespace json
