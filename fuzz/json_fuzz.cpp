// libFuzzer target for the JSON module: whatever parses must write back to text that parses to
// the same value, in every writing mode, and the checking, compacting and re-indenting paths must
// agree with the parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "packages/json/json.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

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

  // The input kept as a raw document writes as the same value.
  const json::Value raw = json::Value::raw(std::string(text));
  for (const json::WriteOptions& opts :
       {json::WriteOptions{}, json::WriteOptions{"  ", false}, json::WriteOptions{"  ", true}}) {
    auto rawOut = json::parse(json::write(raw, opts));
    require(rawOut.ok() && *rawOut == v);
  }

  // Maps write sorted and read back equal.
  json::ParseOptions maps;
  maps.objectsAsMaps = true;
  auto asMaps = json::parse(text, maps);
  require(asMaps.ok());
  roundTrip(*asMaps, json::WriteOptions{}, maps);
  roundTrip(*asMaps, json::WriteOptions{"  ", false}, maps);
  return 0;
}
