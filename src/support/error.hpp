#pragma once

// Error values for Lexavane. Failures travel as values, never as exceptions
// across a module boundary.
//
//   ErrorOr<int> parsePort(std::string_view text);
//   auto port = parsePort("80");
//   if (!port) log(port.error().message());

#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace lexavane {

// A failure: a message, an optional system error code and an optional wrapped
// cause. Wrapping keeps the cause reachable, so callers can ask whether a
// chain holds a particular system error.
class Error {
 public:
  explicit Error(std::string message, std::error_code code = {}) : message_(std::move(message)), code_(code) {}

  // "context: <cause's message>", keeping `cause` reachable through cause().
  static Error wrap(std::string_view context, Error cause) {
    Error wrapped(std::string(context) + ": " + cause.message());
    wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
    return wrapped;
  }

  // The full message, including the messages of every wrapped cause.
  const std::string& message() const noexcept { return message_; }

  // The system error code of this error itself (empty when it has none).
  std::error_code code() const noexcept { return code_; }

  // The wrapped cause, or nullptr.
  const Error* cause() const noexcept { return cause_.get(); }

  // Whether this error or any cause in its chain carries `condition`.
  template <class Condition>
  bool is(Condition condition) const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->code_ && e->code_ == condition) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

// A value of type T, or the Error that prevented it.
template <class T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(google-explicit-constructor)
  ErrorOr(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// Success with no value, or an Error.
template <>
class [[nodiscard]] ErrorOr<void> {
 public:
  ErrorOr() = default;
  ErrorOr(Error error) : error_(std::make_shared<Error>(std::move(error))) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }

 private:
  std::shared_ptr<Error> error_;
};

}  // namespace lexavane
