/*
 * Gives the program's named errors their category and fixed texts, and builds Status values whose
 * messages gain context while their code stays the same.
 */
#include "base/status.h"

#include <cstring>

namespace vantry {
namespace {

class VantryCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantry"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kExist: return "the resource already exists";
      case Errc::kNotExist: return "the resource does not exist";
      case Errc::kEmptyRequest: return "request body is empty";
      case Errc::kEmptyPassword: return "password is empty";
      case Errc::kEmptyUsername: return "username is empty";
      case Errc::kEmptyScope: return "scope is empty";
      case Errc::kWrongDataType: return "wrong data type";
      case Errc::kInvalidUpdateField: return "invalid field to update";
      case Errc::kInvalidOption: return "invalid option";
      case Errc::kNulInPassword: return "password contains a NUL byte";
    }
    // Reached for a value that is not one of the enumerators, since the switch has no default.
    return "unknown error";
  }
};

}  // namespace

const std::error_category& vantry_category() noexcept {
  // Error categories compare by address, so every code must refer to this one object; a second
  // instance would make equal errors compare unequal.
  static const VantryCategory category;
  return category;
}

std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), vantry_category()};
}

// For ENOENT, "stat" and "/srv" the message is "stat /srv: " followed by the system's text for
// ENOENT.
Status Status::FromErrno(int err, std::string_view op, std::string_view path) {
  std::string msg;
  msg.append(op);
  if (!path.empty()) msg.append(" ").append(path);
  msg.append(": ").append(std::strerror(err));
  return Status(std::error_code(err, std::generic_category()), std::move(msg));
}

Status Status::Error(std::string message) {
  // io_error stands for "failed, no kind a caller tells apart"; the message carries the detail.
  return Status(std::make_error_code(std::errc::io_error), std::move(message));
}

Status Status::Wrap(std::string_view context) const {
  // An OK status stays OK and gains no message, so a caller can wrap without testing first.
  if (ok()) return *this;
  std::string msg(context);
  msg.append(": ").append(message());
  return Status(code_, std::move(msg));
}

}  // namespace vantry
