/*
 * Reads and writes accounts, settings and share links as records in one bucket per kind, with each
 * database access inside a View or Update transaction. Reads mostly copy the stored text out and
 * decode it once the transaction is over. Writes of accounts and links go through putUser and
 * putLink, which change index entries and record together. A status that is not ok, returned from
 * a transaction's function, ends the call and abandons what was written. OpenDatabase comes first,
 * since NewStores only hands its shared handle to the three stores.
 */
#include "store/stores.h"

#include "core/json.h"
#include "store/layout.h"

namespace vantry::store {
namespace {

template <typename T>
Result<T> decodeRecord(std::string_view text) {
  T record;
  if (Status s = json::Decode(text, record); !s.ok()) return s;
  return record;
}

// An empty builder leaves FileSystem as decoding left it; otherwise it is built from the record's
// own Scope.
Result<User> loadUser(std::string_view text, const FSBuilder& builder) {
  Result<User> u = decodeRecord<User>(text);
  if (u.ok() && builder) u.value().FileSystem = builder(u.value().Scope);
  return u;
}

// Stores user under its ID with its name index, in tx. The ID must be set.
Status putUser(db::Bucket* users, const User& user) {
  // The index goes first: UniquePut refuses a name that another account holds, and returning its
  // status leaves the record unwritten.
  const std::string key = EncodeID(user.ID);
  if (Status s = UniquePut(users, "Username", user.Username, key); !s.ok()) return s;
  return users->Put(key, json::Encode(user));
}

// Both lists lead back to the hash, which is also the record's key: a link h1 for /docs is listed
// under Hash h1 and under Path /docs, both times as h1. GetByPath reads the Path list, and Delete
// takes the hash out of both.
Status putLink(db::Bucket* links, const ShareLink& link) {
  if (Status s = ListPut(links, "Hash", link.Hash, link.Hash); !s.ok()) return s;
  if (Status s = ListPut(links, "Path", link.Path, link.Hash); !s.ok()) return s;
  return links->Put(link.Hash, json::Encode(link));
}

// Every plain value of a record bucket in key order (nested buckets are bookkeeping).
template <typename Fn>
Status scan(db::Bucket* b, Fn&& fn) {
  db::Cursor c = b->NewCursor();
  for (bool ok = c.First(); ok; ok = c.Next()) {
    if (c.is_bucket()) continue;
    // Setting stop ends the scan with fn's ok status, the same answer as reaching the end of the
    // bucket, so the caller has to note for itself whether it found something.
    bool stop = false;
    if (Status s = fn(c.value(), &stop); !s.ok() || stop) return s;
  }
  return Status();
}

// The records of texts in their order, decoded by decode (text -> Result<T>); the first failure
// is the answer.
template <typename T, typename Decode>
Result<std::vector<T>> decodeAll(const std::vector<std::string>& texts, Decode&& decode) {
  std::vector<T> records;
  records.reserve(texts.size());
  for (const std::string& t : texts) {
    Result<T> record = decode(t);
    if (!record.ok()) return record.status();
    records.push_back(std::move(record.value()));
  }
  return records;
}

// Every record of a bucket in key order, decoded by decode. The texts are copied out in one read
// transaction and decoded after it; a missing bucket holds none.
template <typename T, typename Decode>
Result<std::vector<T>> loadAll(db::DB& db, std::string_view bucket, Decode&& decode) {
  std::vector<std::string> texts;
  Status s = db.View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, bucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status();
    return scan(b.value(), [&](std::string_view v, bool*) {
      texts.emplace_back(v);
      return Status();
    });
  });
  if (!s.ok()) return s;
  return decodeAll<T>(texts, decode);
}

}  // namespace

Result<std::shared_ptr<db::DB>> OpenDatabase(const std::string& path, mode_t mode,
                                             std::chrono::milliseconds timeout) {
  Result<std::unique_ptr<db::DB>> db = db::DB::Open(path, mode, {.timeout = timeout});
  if (!db.ok()) return db.status();
  std::shared_ptr<db::DB> shared = std::move(db.value());
  // If this fails, shared gives up its reference on return, so no caller gets a handle whose
  // version was not ensured.
  if (Status s = EnsureVersion(*shared); !s.ok()) return s;
  return shared;
}

// Each store holds its own reference to db, so the handle lives as long as one of them does.
vantry::Store NewStores(std::shared_ptr<db::DB> db) {
  vantry::Store s;
  s.Users = std::make_shared<Users>(db);
  s.Config = std::make_shared<Config>(db);
  s.Share = std::make_shared<Share>(db);
  return s;
}

// ---- Config ----------------------------------------------------------------------------------

Result<std::string> Config::GetRaw(std::string_view name) {
  std::string out;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kConfigBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status(ErrNotExist);
    std::optional<std::string_view> v = b.value()->Get(name);
    if (!v) return Status(ErrNotExist);
    out.assign(*v);
    return Status();
  });
  if (!s.ok()) return s;
  return out;
}

Status Config::SaveRaw(std::string_view name, std::string_view json) {
  return DB->Update([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = WritableBucket(tx, kConfigBucket);
    if (!b.ok()) return b.status();
    return b.value()->Put(name, json);
  });
}

// ---- Users -----------------------------------------------------------------------------------

Result<User> Users::Get(int64_t id, const FSBuilder& builder) {
  std::string text;
  std::shared_ptr<const Decoded> known;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kUsersBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status(ErrNotExist);
    std::optional<std::string_view> v = b.value()->Get(EncodeID(id));
    if (!v) return Status(ErrNotExist);
    {
      // The lock covers just the lookup and comparison. The shared pointer in known keeps the
      // entry alive if another call replaces or erases it afterwards.
      MutexLock lock(&decoded_->mu);
      auto it = decoded_->by_id.find(id);
      if (it != decoded_->by_id.end() && it->second->text == *v) known = it->second;
    }
    if (!known) text.assign(*v);
    return Status();
  });
  if (!s.ok()) return s;
  if (!known) {
    Result<User> u = decodeRecord<User>(text);
    if (!u.ok()) return u.status();
    // Decoding ran without the lock, so two callers that miss together may both decode, and the
    // later one's entry stays. If that is the older text, the comparison in the next Get misses
    // and it is replaced.
    auto fresh = std::make_shared<Decoded>(Decoded{std::move(text), std::move(u.value())});
    MutexLock lock(&decoded_->mu);
    decoded_->by_id[id] = fresh;
    known = std::move(fresh);
  }
  // Only the copy gets a file system; the cached User is shared between callers, and each call may
  // bring another builder.
  User user = known->user;
  if (builder) user.FileSystem = builder(user.Scope);
  return user;
}

// Goes from the name index to the encoded ID and on to the record in one transaction, so both come
// from the same state of the database. The cache is neither consulted nor filled here.
Result<User> Users::GetByUsername(std::string_view name, const FSBuilder& builder) {
  std::string text;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kUsersBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status(ErrNotExist);
    Result<std::string> key = UniqueGet(b.value(), "Username", name);
    if (!key.ok()) return key.status();
    std::optional<std::string_view> v = b.value()->Get(key.value());
    if (!v) return Status(ErrNotExist);
    text.assign(*v);
    return Status();
  });
  if (!s.ok()) return s;
  return loadUser(text, builder);
}

Result<std::vector<User>> Users::Gets(const FSBuilder& builder) {
  return loadAll<User>(*DB, kUsersBucket,
                       [&](std::string_view text) { return loadUser(text, builder); });
}

Status Users::Save(User& user) {
  int64_t id = user.ID;
  Status s = DB->Update([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = WritableBucket(tx, kUsersBucket);
    if (!b.ok()) return b.status();
    // ID 0 asks for a new account; another ID is written as given, whether or not a record exists
    // under it.
    if (id == 0) {
      Result<int64_t> next = NextID(b.value());
      if (!next.ok()) return next.status();
      // The ID is cast to 32 bits below, so 2147483647 is the last that can be given out.
      if (next.value() > INT32_MAX) return Status::Error("account IDs exhausted");
      id = next.value();
    }
    User stored = user;
    stored.ID = static_cast<int32_t>(id);
    return putUser(b.value(), stored);
  });
  // The caller's record learns its ID only once it is stored.
  if (s.ok()) user.ID = static_cast<int32_t>(id);
  return s;
}

// Without fields this is a full Save, where an ID of 0 creates an account; with fields the account
// must already be stored.
Status Users::Update(User& user, const std::vector<std::string>& fields) {
  if (fields.empty()) return Save(user);
  if (user.ID == 0) return Status::Error("cannot update an account without an ID");
  for (const std::string& field : fields) {
    if (!json::HasField<User>(field)) {
      return Status(ErrInvalidUpdateField, "invalid field to update: " + field);
    }
    Status s = DB->Update([&](db::Tx& tx) -> Status {
      Result<db::Bucket*> b = WritableBucket(tx, kUsersBucket);
      if (!b.ok()) return b.status();
      // The record is read again for each field and only that field is taken from user, so other
      // differences in the caller's copy are not written.
      std::optional<std::string_view> v = b.value()->Get(EncodeID(user.ID));
      if (!v) return Status(ErrNotExist);
      Result<User> stored = decodeRecord<User>(*v);
      if (!stored.ok()) return stored.status();
      if (Status c = json::CopyField(stored.value(), user, field); !c.ok()) return c;
      // putUser derives the key from the ID, so it has to match the key the record was read under.
      stored.value().ID = user.ID;
      return putUser(b.value(), stored.value());
    });
    if (!s.ok()) return s;
  }
  return Status();
}

Status Users::Delete(int64_t id) {
  {
    // The entry can go before the outcome is known: if the transaction fails, the next Get just
    // decodes again. A concurrent Get may put it back, but Get asks the database first and answers
    // ErrNotExist once the record is gone.
    MutexLock lock(&decoded_->mu);
    decoded_->by_id.erase(id);
  }
  return DB->Update([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kUsersBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status(ErrNotExist);
    const std::string key = EncodeID(id);
    if (Status s = UniqueRemove(b.value(), "Username", key); !s.ok()) return s;
    // A missing record abandons the transaction, index removal included.
    if (!b.value()->Get(key)) return Status(ErrNotExist);
    return b.value()->Delete(key);
  });
}

// ---- Share -----------------------------------------------------------------------------------

Result<ShareLink> Share::Get(std::string_view hash) {
  std::string text;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kShareBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr || hash.empty()) return Status(ErrNotExist);
    std::optional<std::string_view> v = b.value()->Get(hash);
    if (!v) return Status(ErrNotExist);
    text.assign(*v);
    return Status();
  });
  if (!s.ok()) return s;
  return decodeRecord<ShareLink>(text);
}

// Goes through the records in key order, that is by hash, and takes the first with this path and
// no Expires. Decoding happens inside the transaction so that the scan can stop at the match; a
// record before it that does not decode fails the call.
Result<ShareLink> Share::GetPermanent(std::string_view path) {
  std::optional<ShareLink> found;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kShareBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr) return Status(ErrNotExist);
    Status scanned = scan(b.value(), [&](std::string_view v, bool* stop) -> Status {
      Result<ShareLink> link = decodeRecord<ShareLink>(v);
      if (!link.ok()) return link.status();
      if (link.value().Path == path && !link.value().Expires) {
        found = std::move(link.value());
        *stop = true;
      }
      return Status();
    });
    if (!scanned.ok()) return scanned;
    // Turns a scan without a match into ErrNotExist, so an ok status means found holds a link and
    // may be dereferenced below.
    return found ? Status() : Status(ErrNotExist);
  });
  if (!s.ok()) return s;
  return std::move(*found);
}

Result<std::vector<ShareLink>> Share::GetByPath(std::string_view path) {
  std::vector<std::string> texts;
  Status s = DB->View([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kShareBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr || path.empty()) return Status(ErrNotExist);
    Result<std::vector<std::string>> keys = ListGet(b.value(), "Path", path);
    if (!keys.ok()) return keys.status();
    for (const std::string& k : keys.value()) {
      std::optional<std::string_view> v = b.value()->Get(k);
      if (!v) return Status(ErrNotExist);  // an index entry without its record
      texts.emplace_back(*v);
    }
    return Status();
  });
  if (!s.ok()) return s;
  return decodeAll<ShareLink>(texts, decodeRecord<ShareLink>);
}

Result<std::vector<ShareLink>> Share::Gets() {
  return loadAll<ShareLink>(*DB, kShareBucket, decodeRecord<ShareLink>);
}

Status Share::Save(const ShareLink& link) {
  if (link.Hash.empty()) return Status::Error("share link without a hash");
  return DB->Update([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = WritableBucket(tx, kShareBucket);
    if (!b.ok()) return b.status();
    return putLink(b.value(), link);
  });
}

Status Share::Delete(std::string_view hash) {
  return DB->Update([&](db::Tx& tx) -> Status {
    Result<db::Bucket*> b = ReadableBucket(tx, kShareBucket);
    if (!b.ok()) return b.status();
    if (b.value() == nullptr || hash.empty()) return Status(ErrNotExist);
    // Both lists give up the hash before the record is looked for; if it is missing, ErrNotExist
    // undoes these removals too.
    if (Status s = ListRemove(b.value(), "Hash", hash); !s.ok()) return s;
    if (Status s = ListRemove(b.value(), "Path", hash); !s.ok()) return s;
    if (!b.value()->Get(hash)) return Status(ErrNotExist);
    return b.value()->Delete(hash);
  });
}

}  // namespace vantry::store
