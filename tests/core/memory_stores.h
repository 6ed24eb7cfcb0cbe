// In-memory stores for tests: the same contracts as the database stores (ErrNotExist, ErrExist,
// an ID counter that never goes back, records kept as their JSON text so that the codec's rules
// apply on every read and write). Safe for concurrent use. Header-only, so that the tests of
// other directories can include it ("core/memory_stores.h" with tests/ on the include path).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "core/json.h"
#include "core/store.h"
#include "core/user.h"

namespace vantry::testing {

// Accounts are kept in ID order, so scans and Gets run from the lowest ID up. Every public method
// takes mu_ itself, except that Update with no fields leaves the locking to Save. Code already
// holding the lock calls saveLocked instead of Save.
class MemoryUsersStore final : public UsersStore {
 public:
  Status Delete(int64_t id) override {
    MutexLock lock(&mu_);
    if (users_.erase(id) == 0) return Status(ErrNotExist);
    ++writes_;
    return {};
  }

  Result<User> Get(int64_t id, const FSBuilder& builder) override {
    MutexLock lock(&mu_);
    auto it = users_.find(id);
    if (it == users_.end()) return Status(ErrNotExist);
    return load(it->second, builder);
  }

  Result<User> GetByUsername(std::string_view name, const FSBuilder& builder) override {
    MutexLock lock(&mu_);
    // A linear scan over decoded records. A record that does not decode is passed over here, while
    // Gets fails on the first such record. An empty name finds nothing, even if accounts with an
    // empty Username are stored.
    for (const auto& [id, text] : users_) {
      Result<User> u = load(text, builder);
      if (u.ok() && !name.empty() && u->Username == name) return u;
    }
    return Status(ErrNotExist);
  }

  Result<std::vector<User>> Gets(const FSBuilder& builder) override {
    MutexLock lock(&mu_);
    std::vector<User> out;
    for (const auto& [id, text] : users_) {
      Result<User> u = load(text, builder);
      if (!u.ok()) return u.status();
      out.push_back(std::move(*u));
    }
    return out;
  }

  Status Save(User& user) override {
    MutexLock lock(&mu_);
    return saveLocked(user);
  }

  Status Update(User& user, const std::vector<std::string>& fields) override {
    // No field names means the whole record is saved. Save takes mu_ itself, so this comes before
    // any lock is taken here.
    if (fields.empty()) return Save(user);
    if (user.ID == 0) return Status::Error("update: account without ID");
    // Each field is a separate locked round of load, copy and save. Two fields add two to writes_,
    // another thread may get in between them, and an error on the second leaves the first one
    // stored.
    for (const std::string& field : fields) {
      MutexLock lock(&mu_);
      auto it = users_.find(user.ID);
      if (it == users_.end()) return Status(ErrNotExist);
      // The null builder leaves the file system unbuilt, as this copy is only merged and encoded
      // again.
      Result<User> stored = load(it->second, nullptr);
      if (!stored.ok()) return stored.status();
      Status s = json::CopyField(*stored, user, field);
      if (!s.ok()) return s;
      // The merged record goes through the duplicate check too, so changing Username to one
      // already taken returns ErrExist and keeps the old text.
      s = saveLocked(*stored);
      if (!s.ok()) return s;
    }
    return {};
  }

  // Test helpers.
  int writes() {
    MutexLock lock(&mu_);
    return writes_;
  }
  // Stores raw JSON under an ID, as a file written by another version might hold it.
  void PutRaw(int64_t id, std::string json) {
    MutexLock lock(&mu_);
    users_[id] = std::move(json);
    // Keeps later new accounts clear of this ID: after PutRaw(4, ...) on an empty store, the next
    // account saved with ID 0 gets 5.
    if (id > counter_) counter_ = id;
  }
  std::string GetRaw(int64_t id) {
    MutexLock lock(&mu_);
    auto it = users_.find(id);
    return it == users_.end() ? std::string() : it->second;
  }

 private:
  // Needs no lock of its own, but callers pass text that lives in users_, so they hold mu_. The
  // file system can only be built after decoding, because it depends on Scope.
  static Result<User> load(const std::string& text, const FSBuilder& builder) {
    User u;
    Status s = json::Decode(text, u);
    if (!s.ok()) return s;
    if (builder) u.FileSystem = builder(u.Scope);
    return u;
  }

  Status saveLocked(User& user) REQUIRES(mu_) {
    // Only a candidate at this point: with counter_ at 4, a new account gets 5. The counter moves
    // after the duplicate check, so a refused save uses up no ID.
    const int64_t id = user.ID != 0 ? user.ID : counter_ + 1;
    if (!user.Username.empty()) {
      for (const auto& [other_id, text] : users_) {
        // An account may keep its own name when it is saved again.
        if (other_id == id) continue;
        Result<User> other = load(text, nullptr);
        if (other.ok() && other->Username == user.Username) return Status(ErrExist);
      }
    }
    // The ID is set before encoding, so that the stored text and the caller's object both carry
    // it.
    if (user.ID == 0) {
      counter_ = id;
      user.ID = static_cast<int32_t>(id);
    }
    users_[id] = json::Encode(user);
    ++writes_;
    return {};
  }

  Mutex mu_;
  std::map<int64_t, std::string> users_ GUARDED_BY(mu_);
  int64_t counter_ GUARDED_BY(mu_) = 0;
  // Counts successful deletes and saves. PutRaw is left out, so tests can prepare records without
  // changing the count.
  int writes_ GUARDED_BY(mu_) = 0;
};

// Values stay exactly the text that was passed in, neither parsed nor checked, so tests can
// compare them byte for byte.
class MemoryConfigStore final : public ConfigStore {
 public:
  Result<std::string> GetRaw(std::string_view name) override {
    MutexLock lock(&mu_);
    auto it = values_.find(std::string(name));
    if (it == values_.end()) return Status(ErrNotExist);
    return it->second;
  }

  Status SaveRaw(std::string_view name, std::string_view json) override {
    MutexLock lock(&mu_);
    values_[std::string(name)] = std::string(json);
    ++writes_;
    return {};
  }

  int writes() {
    MutexLock lock(&mu_);
    return writes_;
  }
  bool Has(std::string_view name) {
    MutexLock lock(&mu_);
    return values_.count(std::string(name)) != 0;
  }

 private:
  Mutex mu_;
  std::map<std::string, std::string> values_ GUARDED_BY(mu_);
  int writes_ GUARDED_BY(mu_) = 0;
};

// Links are keyed by hash and listed in hash order. Both lookups by path filter the result of
// Gets, so one undecodable link makes them fail as well.
class MemoryShareStore final : public ShareStore {
 public:
  Status Delete(std::string_view hash) override {
    MutexLock lock(&mu_);
    if (links_.erase(std::string(hash)) == 0) return Status(ErrNotExist);
    return {};
  }

  Result<ShareLink> Get(std::string_view hash) override {
    MutexLock lock(&mu_);
    auto it = links_.find(std::string(hash));
    if (it == links_.end()) return Status(ErrNotExist);
    return load(it->second);
  }

  Result<std::vector<ShareLink>> GetByPath(std::string_view path) override {
    // Gets does the locking and returns decoded copies, so the links can be moved out below
    // without touching the store.
    Result<std::vector<ShareLink>> all = Gets();
    if (!all.ok()) return all.status();
    std::vector<ShareLink> out;
    for (ShareLink& l : *all) {
      if (l.Path == path) out.push_back(std::move(l));
    }
    // A path without links is an error here, whereas Gets on an empty store succeeds with an empty
    // list.
    if (out.empty()) return Status(ErrNotExist);
    return out;
  }

  Result<ShareLink> GetPermanent(std::string_view path) override {
    Result<std::vector<ShareLink>> all = Gets();
    if (!all.ok()) return all.status();
    for (ShareLink& l : *all) {
      if (l.Path == path && !l.Expires) return std::move(l);
    }
    return Status(ErrNotExist);
  }

  Result<std::vector<ShareLink>> Gets() override {
    MutexLock lock(&mu_);
    std::vector<ShareLink> out;
    for (const auto& [hash, text] : links_) {
      Result<ShareLink> l = load(text);
      if (!l.ok()) return l.status();
      out.push_back(std::move(*l));
    }
    return out;
  }

  Status Save(const ShareLink& link) override {
    // The hash is the key, so it must be set. Saving a hash that already exists replaces its link.
    if (link.Hash.empty()) return Status::Error("share link without hash");
    MutexLock lock(&mu_);
    links_[link.Hash] = json::Encode(link);
    return {};
  }

 private:
  static Result<ShareLink> load(const std::string& text) {
    ShareLink l;
    Status s = json::Decode(text, l);
    if (!s.ok()) return s;
    return l;
  }

  Mutex mu_;
  std::map<std::string, std::string> links_ GUARDED_BY(mu_);
};

// The three stores, ready for a Vantry.
inline std::shared_ptr<Store> MakeMemoryStore() {
  // Every call builds new, empty stores, so tests share no records.
  auto store = std::make_shared<Store>();
  store->Users = std::make_shared<MemoryUsersStore>();
  store->Config = std::make_shared<MemoryConfigStore>();
  store->Share = std::make_shared<MemoryShareStore>();
  return store;
}

}  // namespace vantry::testing
