// The engine's error kinds. Each has a fixed text; a Status carrying one of them compares by
// identity (status.code() == db::ErrTimeout), and its message may add detail after the text.
#pragma once

#include <string>
#include <system_error>

#include "base/status.h"

namespace vantry::db {

enum class Errc {
  kInvalid = 1,         // "invalid database"
  kVersionMismatch,     // "version mismatch"
  kChecksum,            // "checksum error"
  kTimeout,             // "timeout"
  kFileSizeTooSmall,    // "file size too small"
  kMmapTooLarge,        // "mmap too large"
  kKeyRequired,         // "key required"
  kKeyTooLarge,         // "key too large"
  kValueTooLarge,       // "value too large"
  kBucketNameRequired,  // "bucket name required"
  kBucketExists,        // "bucket already exists"
  kBucketNotFound,      // "bucket not found"
  kIncompatibleValue,   // "incompatible value"
  kTxClosed,            // "tx closed"
  kTxNotWritable,       // "tx not writable"
  kDatabaseNotOpen,     // "database not open"
  kCorrupted,           // "database corrupted": a page that cannot be what the tree says it is
};

const std::error_category& db_category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

}  // namespace vantry::db

template <>
struct std::is_error_code_enum<vantry::db::Errc> : std::true_type {};

namespace vantry::db {

inline const std::error_code ErrInvalid = make_error_code(Errc::kInvalid);
inline const std::error_code ErrVersionMismatch = make_error_code(Errc::kVersionMismatch);
inline const std::error_code ErrChecksum = make_error_code(Errc::kChecksum);
inline const std::error_code ErrTimeout = make_error_code(Errc::kTimeout);
inline const std::error_code ErrFileSizeTooSmall = make_error_code(Errc::kFileSizeTooSmall);
inline const std::error_code ErrMmapTooLarge = make_error_code(Errc::kMmapTooLarge);
inline const std::error_code ErrKeyRequired = make_error_code(Errc::kKeyRequired);
inline const std::error_code ErrKeyTooLarge = make_error_code(Errc::kKeyTooLarge);
inline const std::error_code ErrValueTooLarge = make_error_code(Errc::kValueTooLarge);
inline const std::error_code ErrBucketNameRequired = make_error_code(Errc::kBucketNameRequired);
inline const std::error_code ErrBucketExists = make_error_code(Errc::kBucketExists);
inline const std::error_code ErrBucketNotFound = make_error_code(Errc::kBucketNotFound);
inline const std::error_code ErrIncompatibleValue = make_error_code(Errc::kIncompatibleValue);
inline const std::error_code ErrTxClosed = make_error_code(Errc::kTxClosed);
inline const std::error_code ErrTxNotWritable = make_error_code(Errc::kTxNotWritable);
inline const std::error_code ErrDatabaseNotOpen = make_error_code(Errc::kDatabaseNotOpen);
inline const std::error_code ErrCorrupted = make_error_code(Errc::kCorrupted);

// "database corrupted: <detail>".
Status Corrupted(const std::string& detail);

}  // namespace vantry::db
