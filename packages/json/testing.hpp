// What the JSON module's tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "packages/json/json.hpp"

namespace json {

// The parsed value; a text that does not parse fails the test and gives null.
inline Value mustParse(std::string_view text, const ParseOptions& opts = {}) {
  auto r = parse(text, opts);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().message();
  return r.ok() ? r.value() : Value();
}

// The inner text wrapped in `depth` opening and closing texts.
inline std::string nested(int depth, std::string_view open, std::string_view inner,
                          std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace json
