/*
 * Lays out records, their metadata and their indexes as nested buckets of a key-value database.
 * Callers open a record bucket through WritableBucket or ReadableBucket, which check the codec
 * marker, and then pass it to NextID and to the index functions. A unique index maps a value to
 * one record key. A list index maps value, "__" and record key to the record key, and keeps a
 * reverse map from record key to entry so that an old entry is found without a scan. The index
 * functions open no transaction of their own, so their several writes belong to the caller's.
 */
#include "store/layout.h"

#include "db/errors.h"

namespace vantry::store {
namespace {

constexpr std::string_view kListSeparator = "__";

Status checkCodec(db::Bucket* b) {
  // A bucket without metadata passes; once the metadata bucket exists, a missing marker fails just
  // like a different one.
  db::Bucket* meta = b->GetBucket(MetadataBucketName());
  if (meta == nullptr) return Status();
  std::optional<std::string_view> codec = meta->Get(kCodecKey);
  if (!codec || *codec != kCodec) return CodecMismatch();
  return Status();
}

// Makes the metadata bucket with the codec marker, or checks the marker that is there.
Status metadataCheck(db::Bucket* b) {
  if (b->GetBucket(MetadataBucketName()) != nullptr) return checkCodec(b);
  Result<db::Bucket*> meta = b->CreateBucket(MetadataBucketName());
  if (!meta.ok()) return meta.status();
  return meta.value()->Put(kCodecKey, kCodec);
}

// With create false the only error is ErrNotExist, which the remove functions take as nothing to
// do and the get functions pass on.
Result<db::Bucket*> index(db::Bucket* records, std::string_view field, bool create) {
  const std::string name = IndexBucketName(field);
  if (db::Bucket* b = records->GetBucket(name)) return b;
  if (!create) return Status(ErrNotExist);
  return records->CreateBucket(name);
}

}  // namespace

std::string VersionBucketName() { return "__" + std::string(kWord) + "_db"; }
std::string MetadataBucketName() { return "__" + std::string(kWord) + "_metadata"; }
std::string IndexBucketName(std::string_view field) {
  return "__" + std::string(kWord) + "_index_" + std::string(field);
}
std::string ReverseMapBucketName() { return std::string(kWord) + "__ids"; }

Status CodecMismatch() {
  return Status::Error("the selected codec is incompatible with this bucket");
}

// The highest byte comes first, so non-negative IDs sort as bytes in numeric order. 258 gives six
// zero bytes, then 1 (258 >> 8) and 2.
std::string EncodeID(int64_t id) {
  const uint64_t v = static_cast<uint64_t>(id);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (56 - 8 * i));
  return out;
}

Result<int64_t> DecodeID(std::string_view bytes) {
  if (bytes.size() != 8) return Status::Error("stored ID is not 8 bytes long");
  uint64_t v = 0;
  // The unsigned char matters: a signed byte of 0x80 or more would be sign-extended and spoil the
  // higher bits.
  for (unsigned char c : bytes) v = (v << 8) | c;
  return static_cast<int64_t>(v);
}

// Looks in a read transaction first, so a database that has its version needs no write. An empty
// stored version counts as absent.
Status EnsureVersion(db::DB& db) {
  bool present = false;
  Status s = db.View([&](db::Tx& tx) {
    if (db::Bucket* b = tx.GetBucket(VersionBucketName())) {
      std::optional<std::string_view> v = b->Get(kVersionKey);
      present = v && !v->empty();
    }
    return Status();
  });
  if (!s.ok() || present) return s;
  return db.Update([](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = WritableBucket(tx, VersionBucketName());
    if (!b.ok()) return b.status();
    return b.value()->Put(kVersionKey, kVersionValue);
  });
}

Result<db::Bucket*> WritableBucket(db::Tx& tx, std::string_view name) {
  Result<db::Bucket*> b = tx.CreateBucketIfNotExists(name);
  if (!b.ok()) return b.status();
  if (Status s = metadataCheck(b.value()); !s.ok()) return s;
  return b;
}

// A missing bucket is no error: the result is OK and holds a null pointer, which the caller must
// test before use.
Result<db::Bucket*> ReadableBucket(db::Tx& tx, std::string_view name) {
  db::Bucket* b = tx.GetBucket(name);
  if (b == nullptr) return static_cast<db::Bucket*>(nullptr);
  if (Status s = checkCodec(b); !s.ok()) return s;
  return b;
}

// Needs the metadata bucket that WritableBucket makes. With no counter stored the first ID is 1; a
// stored 7 gives 8. The counter is kept apart from the records, so deleting a record does not free
// its ID.
Result<int64_t> NextID(db::Bucket* records) {
  db::Bucket* meta = records->GetBucket(MetadataBucketName());
  if (meta == nullptr) return Status::Error("record bucket without metadata");
  int64_t last = 0;
  if (std::optional<std::string_view> stored = meta->Get(kCounterKey)) {
    Result<int64_t> v = DecodeID(*stored);
    if (!v.ok()) return v.status();
    last = v.value();
  }
  const int64_t next = last + 1;
  if (Status s = meta->Put(kCounterKey, EncodeID(next)); !s.ok()) return s;
  return next;
}

Status UniqueRemove(db::Bucket* records, std::string_view field, std::string_view record_key) {
  Result<db::Bucket*> idx = index(records, field, false);
  if (!idx.ok()) return Status();
  // No reverse map here: find the entry by its value (unique indexes stay small).
  std::vector<std::string> stale;
  db::Cursor c = idx.value()->NewCursor();
  for (bool ok = c.First(); ok; ok = c.Next()) {
    // The keys are copied and deleted after the loop, so the bucket does not change under the
    // cursor.
    if (!c.is_bucket() && c.value() == record_key) stale.emplace_back(c.key());
  }
  for (const std::string& k : stale) {
    if (Status s = idx.value()->Delete(k); !s.ok()) return s;
  }
  return Status();
}

Status UniquePut(db::Bucket* records, std::string_view field, std::string_view value,
                 std::string_view record_key) {
  if (value.empty()) return UniqueRemove(records, field, record_key);
  Result<db::Bucket*> idx = index(records, field, true);
  if (!idx.ok()) return idx.status();
  // The holder is checked before the old entry is removed. If record r1 moves from "a" to "b" and
  // r2 holds "b", the answer is ErrExist and "a" still points to r1; if "b" is free, "a" is
  // deleted and "b" is written.
  if (std::optional<std::string_view> holder = idx.value()->Get(value)) {
    if (*holder == record_key) return Status();
    return Status(ErrExist);
  }
  if (Status s = UniqueRemove(records, field, record_key); !s.ok()) return s;
  return idx.value()->Put(value, record_key);
}

Result<std::string> UniqueGet(db::Bucket* records, std::string_view field, std::string_view value) {
  Result<db::Bucket*> idx = index(records, field, false);
  if (!idx.ok()) return idx.status();
  std::optional<std::string_view> key = idx.value()->Get(value);
  if (!key) return Status(ErrNotExist);
  return std::string(*key);
}

Status ListRemove(db::Bucket* records, std::string_view field, std::string_view record_key) {
  Result<db::Bucket*> idx = index(records, field, false);
  if (!idx.ok()) return Status();
  db::Bucket* reverse = idx.value()->GetBucket(ReverseMapBucketName());
  if (reverse == nullptr) return Status();
  std::optional<std::string_view> entry = reverse->Get(record_key);
  if (!entry) return Status();
  // Copied because the view points into the database, which the next line changes.
  const std::string entry_key(*entry);
  if (Status s = idx.value()->Delete(entry_key); !s.ok()) return s;
  return reverse->Delete(record_key);
}

// For value "/a" and record key "h" the index gets "/a__h" -> "h" and the reverse map "h" ->
// "/a__h". A later put of "/b" reads the reverse map, deletes "/a__h" and writes "/b__h" in both
// places. The two must change together, or a stale entry could no longer be found for removal.
Status ListPut(db::Bucket* records, std::string_view field, std::string_view value,
               std::string_view record_key) {
  if (value.empty()) return ListRemove(records, field, record_key);
  Result<db::Bucket*> idx = index(records, field, true);
  if (!idx.ok()) return idx.status();
  Result<db::Bucket*> reverse = idx.value()->CreateBucketIfNotExists(ReverseMapBucketName());
  if (!reverse.ok()) return reverse.status();
  std::string entry_key(value);
  entry_key.append(kListSeparator).append(record_key);
  if (std::optional<std::string_view> old = reverse.value()->Get(record_key)) {
    if (*old == entry_key) return Status();
    const std::string old_key(*old);
    if (Status s = idx.value()->Delete(old_key); !s.ok()) return s;
  }
  if (Status s = idx.value()->Put(entry_key, record_key); !s.ok()) return s;
  return reverse.value()->Put(record_key, entry_key);
}

Result<std::vector<std::string>> ListGet(db::Bucket* records, std::string_view field,
                                         std::string_view value) {
  Result<db::Bucket*> idx = index(records, field, false);
  if (!idx.ok()) return idx.status();
  std::string prefix(value);
  prefix.append(kListSeparator);
  std::vector<std::string> keys;
  db::Cursor c = idx.value()->NewCursor();
  // Keys are sorted, so those with the prefix stand together: Seek lands on the first and the loop
  // ends at the first key without it.
  for (bool ok = c.Seek(prefix); ok && c.key().substr(0, prefix.size()) == prefix; ok = c.Next()) {
    // The reverse map is a bucket among the index entries, not an entry itself.
    if (c.is_bucket()) continue;
    // "/a__b__h" also starts with "/a__"; only a key that is exactly value, "__" and its own
    // record key belongs to value.
    if (c.key().size() == prefix.size() + c.value().size() &&
        c.key().substr(prefix.size()) == c.value()) {
      keys.emplace_back(c.value());
    }
  }
  // No match gives the same error as a missing index, so an OK result holds at least one key.
  if (keys.empty()) return Status(ErrNotExist);
  return keys;
}

}  // namespace vantry::store
