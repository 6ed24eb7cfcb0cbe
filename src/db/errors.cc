/*
 * Gives the Errc values their texts and ties them to one std::error_category. An error_code
 * compares by number and by the category's address, so the whole program has to share the single
 * instance that db_category returns.
 */
#include "db/errors.h"

namespace vantry::db {
namespace {

class DBCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vantry.db"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kInvalid:
        return "invalid database";
      case Errc::kVersionMismatch:
        return "version mismatch";
      case Errc::kChecksum:
        return "checksum error";
      case Errc::kTimeout:
        return "timeout";
      case Errc::kFileSizeTooSmall:
        return "file size too small";
      case Errc::kMmapTooLarge:
        return "mmap too large";
      case Errc::kKeyRequired:
        return "key required";
      case Errc::kKeyTooLarge:
        return "key too large";
      case Errc::kValueTooLarge:
        return "value too large";
      case Errc::kBucketNameRequired:
        return "bucket name required";
      case Errc::kBucketExists:
        return "bucket already exists";
      case Errc::kBucketNotFound:
        return "bucket not found";
      case Errc::kIncompatibleValue:
        return "incompatible value";
      case Errc::kTxClosed:
        return "tx closed";
      case Errc::kTxNotWritable:
        return "tx not writable";
      case Errc::kDatabaseNotOpen:
        return "database not open";
      case Errc::kCorrupted:
        return "database corrupted";
    }
    // Reached for numbers without a case, since an error_code can be built from any int.
    return "unknown database error";
  }
};

}  // namespace

const std::error_category& db_category() noexcept {
  // Built on first use, so the constants in errors.h can be initialised from any source file,
  // whatever the order in which files are initialised.
  static const DBCategory category;
  return category;
}

std::error_code make_error_code(Errc e) noexcept { return {static_cast<int>(e), db_category()}; }

Status Corrupted(const std::string& detail) {
  // The code stays ErrCorrupted whatever the detail, so callers can compare codes and leave the
  // message to people.
  return Status(ErrCorrupted, "database corrupted: " + detail);
}

}  // namespace vantry::db
