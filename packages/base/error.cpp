/*
 * Provides the two stock error kinds, plain text and a cause framed by text, with the functions
 * that make them and the search for a sentinel along the causes.
 */
#include "packages/base/error.hpp"

namespace base {
namespace {

class TextError final : public ErrorValue {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorValue {
 public:
  WrappedError(std::string before, Error cause, std::string after)
      : before_(std::move(before)), cause_(std::move(cause)), after_(std::move(after)) {}
  // Built anew on each call, asking nested causes in turn.
  std::string message() const override { return before_ + cause_.message() + after_; }
  Error unwrap() const override { return cause_; }

 private:
  std::string before_;
  Error cause_;
  std::string after_;
};

}  // namespace

bool Error::is(const Error& sentinel) const {
  // An empty sentinel stands for success and matches only an empty error.
  if (!sentinel) return !value_;
  for (Error e = *this; e; e = e.unwrap()) {
    if (e.value_ == sentinel.value_) return true;
  }
  return false;
}

Error newError(std::string message) {
  return make<TextError>(std::move(message));
}

// An empty cause still gives a non-empty error, so check for success before wrapping.
Error wrap(std::string_view prefix, Error cause) {
  return make<WrappedError>(std::string(prefix) + ": ", std::move(cause), std::string());
}

Error wrapAround(std::string before, Error cause, std::string after) {
  return make<WrappedError>(std::move(before), std::move(cause), std::move(after));
}

}  // namespace base
