// Errors as values.
//
//   Result<int> parse_port(std::string_view s);
//   auto port = parse_port(text);
//   if (!port) return port.error();          // propagate
//   use(*port);
//
// An Error carries a short snake_case `code` to branch on ("transport_timeout",
// "signed_out") and a `message` a user can read. Where a Part gives a user-facing
// sentence as the whole failure, the sentence is the message and the code names
// the kind. Library errors are mapped to an Error once, at the boundary that
// called the library; exceptions never cross a thread or the bridge.
//
// Cancellation and "nothing to do" are outcomes of their own (see Outcome in
// the modules that need one), not errors.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace common {

struct Error {
  std::string code;     // snake_case reason, stable across releases
  std::string message;  // sentence for people; may equal code where a Part says so

  Error() = default;
  Error(std::string code_, std::string message_)
      : code(std::move(code_)), message(std::move(message_)) {}
  // An error whose user text is the code itself ("reauth_required").
  static Error code_only(std::string code_) {
    std::string m = code_;
    return Error(std::move(code_), std::move(m));
  }

  bool operator==(const Error&) const = default;
};

// Either a T or an Error. Cheap to move; no exceptions.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }
  Error&& take_error() { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(failed_); return error_; }
  Error&& take_error() { assert(failed_); return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace common
