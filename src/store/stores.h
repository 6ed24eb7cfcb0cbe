// The stores of accounts, settings and share links over one open database, implementing the
// core's store interfaces. Each is a small value holding the shared handle (DB); apart from the
// accounts' decoded records (see Users) they keep no other state, never open or close the
// database, may be copied freely and are safe for concurrent use. Every call is one transaction (an Update of several fields is one per field),
// committed and synced before it returns.
//
// A record that does not exist answers exactly ErrNotExist, a user name held by another account
// exactly ErrExist; any other failure (a stored value that does not decode, a database error)
// comes back as it is.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "core/store.h"
#include "db/db.h"

namespace vantry::store {

inline constexpr std::string_view kConfigBucket = "config";
inline constexpr std::string_view kUsersBucket = "User";
inline constexpr std::string_view kShareBucket = "ShareLink";

// Opens (or creates, with permission mode) the database file and writes the version record when
// it is missing. "timeout" when another process holds the file longer than timeout.
Result<std::shared_ptr<db::DB>> OpenDatabase(const std::string& path, mode_t mode,
                                             std::chrono::milliseconds timeout);

// The three stores over db.
vantry::Store NewStores(std::shared_ptr<db::DB> db);

class Config final : public vantry::ConfigStore {
 public:
  explicit Config(std::shared_ptr<db::DB> db) : DB(std::move(db)) {}
  Result<std::string> GetRaw(std::string_view name) override;
  Status SaveRaw(std::string_view name, std::string_view json) override;

  std::shared_ptr<db::DB> DB;
};

// Every request reads its account from the database; decoding the stored JSON would be most of
// what authenticating it costs. So Get keeps the last decoded form of each account's stored
// text (shared by copies of the store) and answers a copy of it while the stored text is byte
// for byte the same. The copies share the rules' records, which nothing changes in place.
class Users final : public vantry::UsersStore {
 public:
  explicit Users(std::shared_ptr<db::DB> db)
      : DB(std::move(db)), decoded_(std::make_shared<DecodedCache>()) {}
  Status Delete(int64_t id) override;
  Result<User> Get(int64_t id, const FSBuilder& builder) override;
  Result<User> GetByUsername(std::string_view name, const FSBuilder& builder) override;
  Result<std::vector<User>> Gets(const FSBuilder& builder) override;
  Status Save(User& user) override;
  // Unknown field names answer ErrInvalidUpdateField without writing; an ID of 0 is refused.
  Status Update(User& user, const std::vector<std::string>& fields) override;

  std::shared_ptr<db::DB> DB;

 private:
  struct Decoded {
    std::string text;  // the stored JSON
    User user;         // what it decodes to, without a file system
  };
  struct DecodedCache {
    Mutex mu;
    std::map<int64_t, std::shared_ptr<const Decoded>> by_id GUARDED_BY(mu);
  };
  std::shared_ptr<DecodedCache> decoded_;
};

class Share final : public vantry::ShareStore {
 public:
  explicit Share(std::shared_ptr<db::DB> db) : DB(std::move(db)) {}
  Status Delete(std::string_view hash) override;
  Result<ShareLink> Get(std::string_view hash) override;
  Result<std::vector<ShareLink>> GetByPath(std::string_view path) override;
  Result<ShareLink> GetPermanent(std::string_view path) override;
  Result<std::vector<ShareLink>> Gets() override;
  // A link with an empty hash is refused before anything is written.
  Status Save(const ShareLink& link) override;

  std::shared_ptr<db::DB> DB;
};

}  // namespace vantry::store
