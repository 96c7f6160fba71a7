// libFuzzer target for the JSON module: whatever parses must write back to text that parses to
// the same value, in every writing mode, and the checking, compacting and re-indenting paths must
// agree with the parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packages/base/unicode.hpp"
#include "packages/json/json.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

struct Collect : json::Sink {
  std::string all;
  void put(std::string_view piece) override {
    require(base::validUTF8(piece));
    all += piece;
  }
};

void roundTrip(const json::Value& v, const json::WriteOptions& wopts,
               const json::ParseOptions& popts) {
  std::string out = json::write(v, wopts);
  auto again = json::parse(out, popts);
  require(again.ok());
  require(*again == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = json::parse(text);
  require(parsed.ok() == json::valid(text));
  auto compacted = json::compact(text);
  require(compacted.ok() == parsed.ok());
  auto indented = json::indent(text);
  require(indented.ok() == parsed.ok());

  auto first = json::parseFirst(text);
  if (first.ok()) {
    require(first->consumed <= size);
    if (!first->trailing) {
      require(parsed.ok());
      require(first->value == *parsed);
    }
  } else {
    require(!parsed.ok());
  }
  if (!parsed.ok()) return 0;
  const json::Value& v = *parsed;

  json::ParseOptions plain;
  roundTrip(v, json::WriteOptions{}, plain);
  roundTrip(v, json::WriteOptions{"  ", false}, plain);
  roundTrip(v, json::WriteOptions{"", true}, plain);
  roundTrip(v, json::WriteOptions{"\t", true}, plain);

  // Re-indented and compacted bytes hold the same document.
  auto fromCompact = json::parse(*compacted);
  require(fromCompact.ok() && *fromCompact == v);
  auto fromIndent = json::parse(*indented);
  require(fromIndent.ok() && *fromIndent == v);
  require(json::compact(*indented).ok() && *json::compact(*indented) == *compacted);

  // The input kept as a raw document writes as the same value, as valid UTF-8 whatever bytes
  // its strings hold, and streamed in pieces it writes the same bytes.
  const json::Value raw = json::Value::raw(std::string(text));
  for (const json::WriteOptions& opts :
       {json::WriteOptions{}, json::WriteOptions{"  ", false}, json::WriteOptions{"  ", true}}) {
    const std::string written = json::write(raw, opts);
    auto rawOut = json::parse(written);
    require(rawOut.ok() && *rawOut == v);
    require(base::validUTF8(written));
    Collect streamed;
    json::write(streamed, raw, opts);
    require(streamed.all == written);
  }
  require(base::validUTF8(*indented) && base::validUTF8(*compacted));

  // Maps write sorted and read back equal.
  json::ParseOptions maps;
  maps.objectsAsMaps = true;
  auto asMaps = json::parse(text, maps);
  require(asMaps.ok());
  roundTrip(*asMaps, json::WriteOptions{}, maps);
  roundTrip(*asMaps, json::WriteOptions{"  ", false}, maps);
  return 0;
}
