// Members of JSON reports read without trusting them to be there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "packages/json/json.hpp"

namespace tessolvane::testing {

// The text of `object`'s member `key`. A missing member fails the test and reads as "", so the
// checks after a failed one go on without dereferencing nothing.
inline std::string textOf(const json::Value& object, std::string_view key) {
  const json::Value* member = object.get(key);
  if (member == nullptr) {
    ADD_FAILURE() << "no \"" << key << "\" in " << json::write(object);
    return "";
  }
  return member->text();
}

}  // namespace tessolvane::testing
