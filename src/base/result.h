#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

// A value or the error that prevented it. Use where the value means nothing on
// failure; where a value and an error travel together, use a small named struct.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {   // NOLINT(google-explicit-constructor)
    assert(!std::get<Error>(v_).ok() && "a Result built from an Error needs a failure");
  }

  bool ok() const { return v_.index() == 0; }
  // The failure; success when ok().
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace base
