// The record layout over the engine: records as JSON values in named buckets, and beside them a
// version record, an encoding marker per bucket, the account ID counter and the index buckets.
//
// Reserved names are built from one fixed word (kWord); a file is read only by builds that use
// the same word:
//   "__<W>_db"            top-level bucket of the version record ("version" -> "\"2.0.0\"")
//   "__<W>_metadata"      nested in every bucket written here: "codec" -> json, and in "User"
//                         "IDcounter" -> the last ID given out (8 bytes, big-endian)
//   "__<W>_index_<Field>" nested in a record bucket: the index of that field
//   "<W>__ids"            nested in every list index: record key -> its list-index key
// Unique index: value -> record key. List index: value + "__" + record key -> record key.
//
// The functions take an open transaction and run on the caller's thread; a writing caller
// commits (or abandons) all their changes together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "db/db.h"

namespace vantry::store {

inline constexpr std::string_view kWord = "vantry";

std::string VersionBucketName();
std::string MetadataBucketName();
std::string IndexBucketName(std::string_view field);
std::string ReverseMapBucketName();

inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kVersionValue = "\"2.0.0\"";
inline constexpr std::string_view kCodecKey = "codec";
inline constexpr std::string_view kCodec = "json";
inline constexpr std::string_view kCounterKey = "IDcounter";

// The error of a bucket whose encoding marker is not json.
Status CodecMismatch();

// A signed 64-bit integer as 8 bytes, most significant first (record keys of accounts), and back
// (fails on any other length).
std::string EncodeID(int64_t id);
Result<int64_t> DecodeID(std::string_view bytes);

// Writes the version record when it is missing or empty; any other stored version is kept.
Status EnsureVersion(db::DB& db);

// The record bucket name, made (with its metadata) when missing; fails when its metadata names
// another codec. Writing transactions only.
Result<db::Bucket*> WritableBucket(db::Tx& tx, std::string_view name);
// The record bucket for reading: nullptr when missing; fails when its codec is not json.
Result<db::Bucket*> ReadableBucket(db::Tx& tx, std::string_view name);

// The next account ID: the stored counter plus 1 (1 when none), stored back.
Result<int64_t> NextID(db::Bucket* records);

// Unique index of field in records. Put maps value to record_key, replacing the record's entry
// under an older value; an empty value only removes it. ErrExist when another record holds value.
Status UniquePut(db::Bucket* records, std::string_view field, std::string_view value,
                 std::string_view record_key);
Status UniqueRemove(db::Bucket* records, std::string_view field, std::string_view record_key);
// The record key under value; ErrNotExist when there is none.
Result<std::string> UniqueGet(db::Bucket* records, std::string_view field, std::string_view value);

// List index of field in records; a record stands in it at most once.
Status ListPut(db::Bucket* records, std::string_view field, std::string_view value,
               std::string_view record_key);
Status ListRemove(db::Bucket* records, std::string_view field, std::string_view record_key);
// The record keys listed under exactly value, in key order; ErrNotExist when there are none.
Result<std::vector<std::string>> ListGet(db::Bucket* records, std::string_view field,
                                         std::string_view value);

}  // namespace vantry::store
