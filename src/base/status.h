// Status and Result<T>: the error values of the whole program.
//
// A Status is OK, or an error kind (std::error_code) plus a message for the log. Callers branch on
// code(), never on message(). System errors keep their errno in the generic category, so
// std::errc comparisons (permission denied, not found, already exists) work however deep the
// error was wrapped. The named errors of the system live in their own category and compare by
// identity. Status and Result are values; they are safe to copy between threads.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vantry {

// The system's named errors. Their messages are fixed texts that reach clients and logs.
enum class Errc {
  kExist = 1,          // "the resource already exists"
  kNotExist,           // "the resource does not exist"
  kEmptyRequest,       // "request body is empty"
  kEmptyPassword,      // "password is empty"
  kEmptyUsername,      // "username is empty"
  kEmptyScope,         // "scope is empty"
  kWrongDataType,      // "wrong data type"
  kInvalidUpdateField, // "invalid field to update"
  kInvalidOption,      // "invalid option"
  kNulInPassword,      // "password contains a NUL byte"
};

const std::error_category& vantry_category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

}  // namespace vantry

template <>
struct std::is_error_code_enum<vantry::Errc> : std::true_type {};

namespace vantry {

inline const std::error_code ErrExist = make_error_code(Errc::kExist);
inline const std::error_code ErrNotExist = make_error_code(Errc::kNotExist);
inline const std::error_code ErrEmptyRequest = make_error_code(Errc::kEmptyRequest);
inline const std::error_code ErrEmptyPassword = make_error_code(Errc::kEmptyPassword);
inline const std::error_code ErrEmptyUsername = make_error_code(Errc::kEmptyUsername);
inline const std::error_code ErrEmptyScope = make_error_code(Errc::kEmptyScope);
inline const std::error_code ErrWrongDataType = make_error_code(Errc::kWrongDataType);
inline const std::error_code ErrInvalidUpdateField = make_error_code(Errc::kInvalidUpdateField);
inline const std::error_code ErrInvalidOption = make_error_code(Errc::kInvalidOption);
inline const std::error_code ErrNulInPassword = make_error_code(Errc::kNulInPassword);

class [[nodiscard]] Status {
 public:
  Status() = default;  // OK
  // An empty message means code.message().
  Status(std::error_code code, std::string message = {})
      : code_(code), message_(std::move(message)) {}

  // "op path: strerror(err)" ("op: strerror(err)" without a path), keeping err as the kind in
  // the generic category.
  static Status FromErrno(int err, std::string_view op, std::string_view path);
  // A failure of no particular kind (maps to 500): the message is all there is.
  static Status Error(std::string message);

  bool ok() const { return !code_; }
  std::error_code code() const { return code_; }
  // The text for the log: the message, else the code's own message.
  std::string message() const { return message_.empty() ? code_.message() : message_; }

  // Same kind, with "context: " in front of the message.
  Status Wrap(std::string_view context) const;

 private:
  std::error_code code_;
  std::string message_;
};

// A T, or the Status saying why not.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }  // NOLINT
  Result(std::error_code code) : status_(code) { assert(code); }  // NOLINT

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace vantry
