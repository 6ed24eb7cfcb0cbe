// The interfaces of the three stores (accounts, settings, share links), the share link record
// and the builder of an account's file system. The stores live in src/store; tests use the
// in-memory ones of tests/core/memory_stores.h.
//
// Every implementation answers a record that does not exist with exactly ErrNotExist and a user
// name that another account holds with exactly ErrExist, from every operation. Implementations
// are safe for concurrent use from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/status.h"
#include "base/time.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/user.h"

namespace vantry::fileutils {
class FileSystem;
}

namespace vantry {

// Makes the file system of an account from its scope (a directory of the server).
using FSBuilder = std::function<std::shared_ptr<fileutils::FileSystem>(const std::string& scope)>;

// A public link to a file or directory.
struct ShareLink {
  std::string Hash;  // the key: 64 lower-case hexadecimal characters
  std::string Path;  // the real path (scope joined with the virtual path)
  bool Expires = false;
  Time ExpireDate;   // the zero time for a permanent link
  // The account that made the link, whose rules apply when it is served; 0 for links made
  // before links recorded their creator (served without rules). Left out of the JSON when 0, so
  // such links keep their stored form.
  int32_t UserID = 0;

  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Hash", "hash", &ShareLink::Hash),
                      json::MakeField("Path", "path", &ShareLink::Path),
                      json::MakeField("Expires", "expires", &ShareLink::Expires),
                      json::MakeField("ExpireDate", "expireDate", &ShareLink::ExpireDate),
                      json::MakeField("UserID", "userID", &ShareLink::UserID, json::kOmitEmpty)};
  }
};

class UsersStore {
 public:
  virtual ~UsersStore() = default;

  virtual Status Delete(int64_t id) = 0;
  // The account, with its FileSystem made by builder from its Scope.
  virtual Result<User> Get(int64_t id, const FSBuilder& builder) = 0;
  virtual Result<User> GetByUsername(std::string_view name, const FSBuilder& builder) = 0;
  // Every account in ascending ID order; none is an empty list, not an error.
  virtual Result<std::vector<User>> Gets(const FSBuilder& builder) = 0;
  // Stores the whole account; ID 0 takes the next ID of the counter, written back into user.
  virtual Status Save(User& user) = 0;
  // With no names as Save; else stores only the named fields (record field names such as
  // "ViewMode", not JSON keys), each in its own transaction, stopping at the first failure.
  virtual Status Update(User& user, const std::vector<std::string>& fields) = 0;
};

// Named settings, stored as JSON. Get decodes into a value the caller already holds: members the
// stored value names replace the target's, others keep theirs.
class ConfigStore {
 public:
  virtual ~ConfigStore() = default;

  // The stored JSON text of the setting; ErrNotExist when there is none.
  virtual Result<std::string> GetRaw(std::string_view name) = 0;
  // Stores json (already encoded) under name, replacing what was there.
  virtual Status SaveRaw(std::string_view name, std::string_view json) = 0;

  // Decodes the setting into *into (all or nothing). A missing setting gives exactly
  // ErrNotExist and leaves *into untouched.
  template <typename T>
  Status Get(std::string_view name, T& into) {
    Result<std::string> raw = GetRaw(name);
    if (!raw.ok()) return raw.status();
    return json::Decode(*raw, into);
  }
  template <typename T>
  Status Save(std::string_view name, const T& value) {
    return SaveRaw(name, json::Encode(value));
  }
};

class ShareStore {
 public:
  virtual ~ShareStore() = default;

  virtual Status Delete(std::string_view hash) = 0;
  // The link, expired or not.
  virtual Result<ShareLink> Get(std::string_view hash) = 0;
  // Every link of that real path in ascending hash order; none gives ErrNotExist.
  virtual Result<std::vector<ShareLink>> GetByPath(std::string_view path) = 0;
  // The first link (by hash) of that path that does not expire.
  virtual Result<ShareLink> GetPermanent(std::string_view path) = 0;
  // Every link; none is an empty list, not an error.
  virtual Result<std::vector<ShareLink>> Gets() = 0;
  // Stores the link under its hash, replacing a link with the same hash.
  virtual Status Save(const ShareLink& link) = 0;
};

// The three stores over the one database.
struct Store {
  std::shared_ptr<UsersStore> Users;
  std::shared_ptr<ConfigStore> Config;
  std::shared_ptr<ShareStore> Share;
};

}  // namespace vantry
