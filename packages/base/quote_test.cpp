#include "packages/base/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"cr\rx", "\"cr\\rx\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"esc\x1b[31m", "\"esc\\x1b[31m\""},
      {"del\x7f", "\"del\\x7f\""},
      {"é", "\"é\""},
      {"日本語", "\"日本語\""},
      {"emoji 😀", "\"emoji 😀\""},
      {"\u0085", "\"\\u0085\""},
      {"\u00a0nbsp", "\"\\u00a0nbsp\""},
      {"soft\u00adhyphen", "\"soft\\u00adhyphen\""},
      {"zw\u200bsp", "\"zw\\u200bsp\""},
      {"ls\u2028ps\u2029", "\"ls\\u2028ps\\u2029\""},
      {"bom\ufeff", "\"bom\\ufeff\""},
      {"bad\xff"
       "byte",
       "\"bad\\xffbyte\""},
      {"bad\xc3", "\"bad\\xc3\""},
      {"\xe2\x82", "\"\\xe2\\x82\""},
      {"c1\u009b", "\"c1\\u009b\""},
      {"private\ue000", "\"private\\ue000\""},
      {"😀\U000e0001", "\"😀\\U000e0001\""},
      {"ok-_.~/:?#[]@!$&'()*+,;=", "\"ok-_.~/:?#[]@!$&'()*+,;=\""},
      // Other separators, an unassigned code point, surrogate and
      // overlong encodings (each byte escaped), and a literal U+FFFD (printable).
      {"\u3000\u2009", "\"\\u3000\\u2009\""},
      {"\u0378", "\"\\u0378\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
      {"\xc0\xaf", "\"\\xc0\\xaf\""},
      {"\ufffd", "\"\ufffd\""},
      // The program's own tables decide what is printable, the same on every system.
      {"\u00b5\u017f\u0131\u0130\u212a", "\"\u00b5\u017f\u0131\u0130\u212a\""},
      {"\U0001f7f0\U00010400", "\"\U0001f7f0\U00010400\""},
      {"\U000f0000", "\"\\U000f0000\""},  // private use beyond the BMP
      {"\U000323b0", "\"\\U000323b0\""},  // unassigned beyond the BMP
      {"\u00a0\u2028", "\"\\u00a0\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace base
