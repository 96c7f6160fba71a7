/*
 * Checks how wrapping composes texts, how lookups by type and by identity follow the causes, and
 * that a Result holds one or the other. CodeError plays the typed error; it keeps the base
 * unwrap(), so a chain ends there.
 */
#include "packages/base/error.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

struct CodeError : ErrorValue {
  explicit CodeError(int c) : code(c) {}
  std::string message() const override { return "code " + std::to_string(code); }
  int code;
};

TEST(Error, WrapPlacesTheCauseAnywhere) {
  Error cause = make<CodeError>(7);
  EXPECT_EQ(wrap("contact Tessolvane", cause).message(), "contact Tessolvane: code 7");
  EXPECT_EQ(wrapAround("", cause, "; run tessolvane login again").message(),
            "code 7; run tessolvane login again");
  EXPECT_EQ(wrapAround("a (", cause, ") b").message(), "a (code 7) b");
}

TEST(Error, TypeAndSentinelAlongTheChain) {
  static const Error sentinel = newError("expired");
  Error typed = make<CodeError>(3);
  // The typed error sits two wrappers deep, so as() has to unwrap twice to find it.
  Error chain = wrap("outer", wrapAround("x ", typed, ""));
  ASSERT_NE(chain.as<CodeError>(), nullptr);
  EXPECT_EQ(chain.as<CodeError>()->code, 3);
  EXPECT_FALSE(chain.is(sentinel));
  Error s = wrap("refresh", sentinel);
  EXPECT_TRUE(s.is(sentinel));
  EXPECT_EQ(s.as<CodeError>(), nullptr);
  // Identity, not text.
  EXPECT_FALSE(newError("expired").is(sentinel));
  EXPECT_TRUE(Error().ok());
}

TEST(Result, HoldsValueOrError) {
  // The type of the initializer picks the side: an int becomes the value, an Error the failure.
  Result<int> good = 4;
  Result<int> bad = newError("no");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no");
}

}  // namespace
}  // namespace base
