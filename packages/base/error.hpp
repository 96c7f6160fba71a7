// Errors as values: a cheap shared handle to an immutable error object, with wrapping, lookup of
// a typed error along the cause chain, and identity tests against sentinel values.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace base {

class Error;

// The base of every error kind. Derive from it for typed errors; override unwrap() when the
// error wraps another one.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string message() const = 0;
  virtual Error unwrap() const;
};

// An empty Error means success.
class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  explicit operator bool() const { return value_ != nullptr; }
  bool ok() const { return value_ == nullptr; }

  // The full text, causes included. Empty for success.
  std::string message() const { return value_ ? value_->message() : std::string(); }

  // The error this one wraps, if any.
  Error unwrap() const;

  // The first error of type T along the cause chain (this error first), or nullptr.
  template <class T>
  const T* as() const {
    for (Error e = *this; e; e = e.unwrap()) {
      if (auto* t = dynamic_cast<const T*>(e.value_.get())) return t;
    }
    return nullptr;
  }

  // Whether the sentinel stands anywhere along the cause chain (identity, not text).
  bool is(const Error& sentinel) const;

  const ErrorValue* get() const { return value_.get(); }
  bool operator==(const Error& other) const { return value_ == other.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

inline Error ErrorValue::unwrap() const {
  return {};
}
inline Error Error::unwrap() const {
  return value_ ? value_->unwrap() : Error();
}

// A plain error with a fixed text. Sentinels are made with it once and compared with is().
Error newError(std::string message);

// "prefix: <cause>".
Error wrap(std::string_view prefix, Error cause);

// "<before><cause><after>": the cause may stand at the start, the middle or the end of the
// text, as in "<cause>; run tessolvane login again".
Error wrapAround(std::string before, Error cause, std::string after);

// Makes an Error holding a typed error value.
template <class T, class... Args>
Error make(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
