/*
 * Exercises the settings, account and share-link stores on a real database file, both through
 * their methods and by reading the raw bytes they leave. The fixture opens the file and builds the
 * stores over one shared DB handle; raw() and direct transactions go around the stores to look at
 * or alter what is stored. Several tests close and open the file again to show that the data, and
 * not some state in memory, gives the answer. The stored layout is checked literally, so changing
 * an encoding, a bucket name or an index key breaks these tests.
 */
#include "store/stores.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "core/json.h"
#include "db/errors.h"
#include "store/layout.h"
#include "testing/test_tree.h"

namespace vantry::store {
namespace {

using vantry::testing::TestTree;

// stores_ and db_ refer to the same database and must be dropped together before the file is
// opened again.
class StoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tree_.path("vantry.db");
    open();
  }
  // The stores were built from the shared handle, so they go first; resetting db_ then gives up
  // the fixture's own reference, before tree_ is destroyed.
  void TearDown() override {
    stores_ = {};
    db_.reset();
  }
  // A failed ASSERT returns from this helper only, not from the calling test, and leaves stores_
  // without stores.
  void open() {
    Result<std::shared_ptr<db::DB>> db = OpenDatabase(path_, 0600, std::chrono::seconds(1));
    ASSERT_TRUE(db.ok()) << db.status().message();
    db_ = db.value();
    stores_ = NewStores(db_);
  }
  // Closing has to come before opening: a database that is still open makes a second open wait and
  // end in a timeout, as the last test shows.
  void reopen() {
    stores_ = {};
    db_.reset();
    open();
  }
  // The raw value under a key path of buckets ("User", key) or none.
  std::optional<std::string> raw(const std::vector<std::string>& buckets, const std::string& key) {
    std::optional<std::string> out;
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(db_->View([&](db::Tx& tx) {
                     db::Bucket* b = &tx.root();
                     // Walks down one bucket per name, starting at the root. Once a name is
                     // missing, b stays null for the remaining names and the result is nullopt,
                     // just as for a missing key.
                     for (const std::string& name : buckets) {
                       if (b != nullptr) b = b->GetBucket(name);
                     }
                     if (b != nullptr) {
                       // Copied into a string of its own while the transaction is still open;
                       // nothing obtained from tx is used after View returns.
                       if (auto v = b->Get(key)) out = std::string(*v);
                     }
                     return Status();
                   })
                    .ok());
    return out;
  }
  // The ID is left at 0, which makes Save treat the account as new and assign one.
  User user(const std::string& name) {
    User u;
    u.Username = name;
    u.Password = "$2a$10$hash";
    u.Scope = "/srv/" + name;
    u.ViewMode = "list";
    return u;
  }
  ShareLink link(const std::string& hash, const std::string& path, bool expires = false) {
    ShareLink l;
    l.Hash = hash;
    l.Path = path;
    l.Expires = expires;
    return l;
  }

  TestTree tree_;
  std::string path_;
  std::shared_ptr<db::DB> db_;
  vantry::Store stores_;
};

TEST_F(StoresTest, NewDatabaseIsEmptyAndVersioned) {
  Result<std::vector<User>> users = stores_.Users->Gets(nullptr);
  ASSERT_TRUE(users.ok());
  EXPECT_TRUE(users.value().empty());
  Result<std::vector<ShareLink>> links = stores_.Share->Gets();
  ASSERT_TRUE(links.ok());
  EXPECT_TRUE(links.value().empty());
  // Starts with a value to show that a failed Get leaves the caller's variable untouched, so a
  // default can be put there beforehand.
  std::string css = "kept";
  EXPECT_EQ(stores_.Config->Get("css", css).code(), ErrNotExist);
  EXPECT_EQ(css, "kept");
  // The version is stored as JSON, hence the quotes inside the string, while the codec name is
  // stored bare.
  EXPECT_EQ(raw({VersionBucketName()}, "version"), "\"2.0.0\"");
  EXPECT_EQ(raw({VersionBucketName(), MetadataBucketName()}, "codec"), "json");
}

// Puts in a version that no new database gets. If opening wrote the record each time, 9.9.9 would
// be gone after the reopen.
TEST_F(StoresTest, VersionRecordIsNotRewritten) {
  ASSERT_TRUE(db_->Update([](db::Tx& tx) {
                   return tx.GetBucket(VersionBucketName())->Put("version", "\"9.9.9\"");
                 })
                  .ok());
  reopen();
  EXPECT_EQ(raw({VersionBucketName()}, "version"), "\"9.9.9\"");
}

TEST_F(StoresTest, SettingsRoundTripWithEscapes) {
  ASSERT_TRUE(stores_.Config->Save("css", std::string("a<b")).ok());
  EXPECT_EQ(raw({"config"}, "css"), "\"a\\u003cb\"");
  // Bytes are stored as Base64 text: 0, 1, 2 give "AAEC", and the single byte 250 gives "+g" and
  // two padding signs. The values include a zero and one above 127, which plain text handling
  // might spoil.
  std::vector<uint8_t> key = {0, 1, 2, 250};
  ASSERT_TRUE(stores_.Config->Save("key", key).ok());
  EXPECT_EQ(raw({"config"}, "key"), "\"AAEC+g==\"");
  reopen();
  std::string css;
  ASSERT_TRUE(stores_.Config->Get("css", css).ok());
  EXPECT_EQ(css, "a<b");
  std::vector<uint8_t> back;
  ASSERT_TRUE(stores_.Config->Get("key", back).ok());
  EXPECT_EQ(back, key);
  // Decoding into a map keeps the entries the stored value does not name.
  ASSERT_TRUE(stores_.Config->SaveRaw("commands", R"({"after_save":["echo"]})").ok());
  // The map holds "before_save" and the stored value only "after_save", so two entries remain
  // after decoding. A caller who wants only the stored entries must pass an empty map.
  std::map<std::string, std::vector<std::string>> cmds = {{"before_save", {"x"}}};
  ASSERT_TRUE(stores_.Config->Get("commands", cmds).ok());
  EXPECT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds["after_save"], std::vector<std::string>{"echo"});
}

TEST_F(StoresTest, ForeignCodecIsRefused) {
  // Makes sure that the bucket and its codec record exist, because the lambda below uses both
  // GetBucket results without a null check.
  ASSERT_TRUE(stores_.Config->Save("css", std::string("x")).ok());
  ASSERT_TRUE(
      db_->Update([](db::Tx& tx) {
           return tx.GetBucket("config")->GetBucket(MetadataBucketName())->Put("codec", "gob");
         })
          .ok());
  // The codec is compared on writing as well as on reading, so values of two encodings cannot get
  // mixed in one bucket.
  Status s = stores_.Config->Save("css", std::string("y"));
  EXPECT_EQ(s.message(), "the selected codec is incompatible with this bucket");
  std::string css;
  EXPECT_FALSE(stores_.Config->Get("css", css).ok());
}

// Three accounts use up the IDs 1 to 3. Deleting the last one does not turn the counter back, so
// the next account gets 4 and old references to 3 cannot end up at a different person.
TEST_F(StoresTest, AccountIDsCountUpAndAreNeverReused) {
  for (int i = 1; i <= 3; ++i) {
    User u = user("u" + std::to_string(i));
    ASSERT_TRUE(stores_.Users->Save(u).ok());
    EXPECT_EQ(u.ID, i);
  }
  ASSERT_TRUE(stores_.Users->Delete(3).ok());
  User next = user("u4");
  ASSERT_TRUE(stores_.Users->Save(next).ok());
  EXPECT_EQ(next.ID, 4);
  // Stored form: 8-byte big-endian key, "ID" in capitals, no file system member.
  const std::optional<std::string> stored = raw({"User"}, std::string("\0\0\0\0\0\0\0\4", 8));
  // The key is built with an explicit length of 8, since it begins with zero bytes.
  ASSERT_TRUE(stored);
  // Only the beginning is compared, which fixes the order of the first two members and leaves the
  // rest open.
  EXPECT_EQ(stored->rfind("{\"ID\":4,\"username\":\"u4\"", 0), 0u) << *stored;
  EXPECT_EQ(stored->find("FileSystem"), std::string::npos);
  EXPECT_EQ(raw({"User", MetadataBucketName()}, "IDcounter"), std::string("\0\0\0\0\0\0\0\4", 8));
  reopen();
  Result<std::vector<User>> all = stores_.Users->Gets(nullptr);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), 3u);
  // The remaining IDs are 1, 2 and 4. Big-endian keys sort by bytes just as the numbers do, so
  // reading the bucket in key order lists the accounts by ID.
  EXPECT_EQ(all.value()[0].ID, 1);
  EXPECT_EQ(all.value()[2].ID, 4);
}

TEST_F(StoresTest, TakenNameIsRefusedWithoutSideEffects) {
  User a = user("alice");
  ASSERT_TRUE(stores_.Users->Save(a).ok());
  User dup = user("alice");
  EXPECT_EQ(stores_.Users->Save(dup).code(), ErrExist);
  // The caller's object keeps its 0 too, so it can be saved again under another name.
  EXPECT_EQ(dup.ID, 0);
  User b = user("bob");
  ASSERT_TRUE(stores_.Users->Save(b).ok());
  EXPECT_EQ(b.ID, 2);  // the refused save did not move the counter
  // Saving under its own name works; renaming frees the old name.
  b.Locale = "de";
  // The name index already has an entry for "bob", but it belongs to this same ID and is no
  // conflict.
  EXPECT_TRUE(stores_.Users->Save(b).ok());
  b.Username = "robert";
  ASSERT_TRUE(stores_.Users->Save(b).ok());
  // The old index entry has to go with the rename; otherwise "bob" would still lead to account 2
  // and could not be taken again.
  EXPECT_EQ(stores_.Users->GetByUsername("bob", nullptr).status().code(), ErrNotExist);
  EXPECT_EQ(stores_.Users->GetByUsername("robert", nullptr)->ID, 2);
  User c = user("bob");
  ASSERT_TRUE(stores_.Users->Save(c).ok());
  EXPECT_EQ(stores_.Users->GetByUsername("bob", nullptr)->ID, 3);
  // Names are compared with case.
  EXPECT_EQ(stores_.Users->GetByUsername("Bob", nullptr).status().code(), ErrNotExist);
  // Taking another account's name by rename is refused as well.
  c.Username = "alice";
  EXPECT_EQ(stores_.Users->Save(c).code(), ErrExist);
  // The object in memory is called "alice" by now, but the record in the database is unchanged.
  EXPECT_EQ(stores_.Users->Get(3, nullptr)->Username, "bob");
}

// Three fields of the change differ from the stored account and only one is named, so a leak of
// the other two would be seen.
TEST_F(StoresTest, UpdateWritesOnlyTheNamedFields) {
  User a = user("alice");
  ASSERT_TRUE(stores_.Users->Save(a).ok());
  User change = a;
  change.Password = "$2a$10$new";
  change.Locale = "fr";
  change.Admin = true;
  ASSERT_TRUE(stores_.Users->Update(change, {"Password"}).ok());
  Result<User> stored = stores_.Users->Get(a.ID, nullptr);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Password, "$2a$10$new");
  EXPECT_EQ(stored->Locale, "");
  EXPECT_FALSE(stored->Admin);
  // Without names the whole record is replaced.
  ASSERT_TRUE(stores_.Users->Update(change, {}).ok());
  EXPECT_TRUE(stores_.Users->Get(a.ID, nullptr)->Admin);
  // Renaming through Update keeps the name index.
  change.Username = "alicia";
  ASSERT_TRUE(stores_.Users->Update(change, {"Username"}).ok());
  // Looking up by name goes through the index, so the entry must move along even when Username is
  // the only field written.
  EXPECT_EQ(stores_.Users->GetByUsername("alicia", nullptr)->ID, a.ID);
  EXPECT_EQ(stores_.Users->GetByUsername("alice", nullptr).status().code(), ErrNotExist);

  User ghost = user("ghost");
  // An ID that was never handed out. Update must not create the account, unlike Save with an ID of
  // 0.
  ghost.ID = 42;
  EXPECT_EQ(stores_.Users->Update(ghost, {"Password"}).code(), ErrNotExist);
  EXPECT_EQ(stores_.Users->Delete(42).code(), ErrNotExist);
  // An unknown field name is an error and is not passed over in silence.
  EXPECT_EQ(stores_.Users->Update(change, {"NoSuchField"}).code(), ErrInvalidUpdateField);
  ghost.ID = 0;
  EXPECT_FALSE(stores_.Users->Update(ghost, {"Password"}).ok());
}

TEST_F(StoresTest, AccountsCarryFileSystemsOfTheirScope) {
  User a = user("a"), b = user("b");
  ASSERT_TRUE(stores_.Users->Save(a).ok());
  ASSERT_TRUE(stores_.Users->Save(b).ok());
  std::vector<std::string> built;
  // Records the scopes it is asked for, in order, and returns a null pointer, as no file system is
  // needed here.
  FSBuilder builder = [&](const std::string& scope) {
    built.push_back(scope);
    return std::shared_ptr<fileutils::FileSystem>();
  };
  ASSERT_TRUE(stores_.Users->Get(1, builder).ok());
  ASSERT_TRUE(stores_.Users->GetByUsername("b", builder).ok());
  ASSERT_TRUE(stores_.Users->Gets(builder).ok());
  // One call for each account returned: one by ID, one by name and then two from the full list, in
  // ID order.
  EXPECT_EQ(built, (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/a", "/srv/b"}));
}

// However often an account was read, each Get answers what is stored at that moment, as its own
// copy with its own file system.
TEST_F(StoresTest, EveryGetAnswersTheStoredAccount) {
  User a = user("alice");
  ASSERT_TRUE(stores_.Users->Save(a).ok());
  int built = 0;
  FSBuilder builder = [&](const std::string&) {
    ++built;
    return std::shared_ptr<fileutils::FileSystem>();
  };
  Result<User> first = stores_.Users->Get(a.ID, builder);
  ASSERT_TRUE(first.ok());
  // Changes only the returned copy. If the store handed out or kept a shared object, the next Get
  // would show this text.
  first->Locale = "changed in the copy";
  EXPECT_EQ(stores_.Users->Get(a.ID, builder)->Locale, "");
  // One call for each Get, so no file system from an earlier answer is used again.
  EXPECT_EQ(built, 2);

  // Changed behind the store's back (another store over the database, a hand edit).
  auto put = [&](const std::string& text) {
    ASSERT_TRUE(db_->Update([&](db::Tx& tx) {
                     // Writes straight into the account bucket and bypasses the name index. The
                     // valid records put here keep the name "alice", so the index stays right.
                     return tx.root().GetBucket(std::string(kUsersBucket))->Put(EncodeID(a.ID), text);
                   })
                    .ok());
  };
  User edited = a;
  edited.Locale = "de";
  // A plain path rule that forbids "/x" and is expected to cover what lies below it.
  edited.Rules.emplace().push_back(std::make_shared<Rule>(Rule{.Regex = false, .Allow = false, .Path = "/x", .Regexp = nullptr}));
  put(json::Encode(edited));
  Result<User> now = stores_.Users->Get(a.ID, nullptr);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->Locale, "de");
  EXPECT_FALSE(now->Allowed("/x/y"));
  // The locale has to be a string. Get must report the decoding error and not fall back on the
  // account it answered before; the good record is put back before Delete needs it.
  put("{\"ID\":1,\"locale\":7}");
  EXPECT_FALSE(stores_.Users->Get(a.ID, nullptr).ok());
  put(json::Encode(a));
  EXPECT_EQ(stores_.Users->Get(a.ID, nullptr)->Locale, "");
  ASSERT_TRUE(stores_.Users->Delete(a.ID).ok());
  EXPECT_EQ(stores_.Users->Get(a.ID, nullptr).status().code(), ErrNotExist);
}

TEST_F(StoresTest, DeletedAccountLeavesNoIndexEntry) {
  User a = user("alice");
  ASSERT_TRUE(stores_.Users->Save(a).ok());
  ASSERT_TRUE(stores_.Users->Delete(a.ID).ok());
  EXPECT_EQ(stores_.Users->Get(a.ID, nullptr).status().code(), ErrNotExist);
  EXPECT_EQ(stores_.Users->GetByUsername("alice", nullptr).status().code(), ErrNotExist);
  User again = user("alice");
  // A leftover name entry would make this save fail as a duplicate.
  EXPECT_TRUE(stores_.Users->Save(again).ok());
}

TEST_F(StoresTest, ShareLinksAndTheirIndexes) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3');
  // h2 is saved before h1, so the order expected from GetByPath below comes from the hashes and
  // not from the time of saving.
  ASSERT_TRUE(stores_.Share->Save(link(h2, "/a")).ok());
  ASSERT_TRUE(stores_.Share->Save(link(h1, "/a")).ok());
  ASSERT_TRUE(stores_.Share->Save(link(h3, "/a__b")).ok());
  // An index key is the indexed value, two underscores and the ID of the record; for the Hash
  // index both parts are the hash. The reverse map leads from the ID back to that key, so an old
  // entry can be found when the value changes.
  EXPECT_EQ(raw({"ShareLink", IndexBucketName("Hash")}, h1 + "__" + h1), h1);
  EXPECT_EQ(raw({"ShareLink", IndexBucketName("Path"), ReverseMapBucketName()}, h3),
            "/a__b__" + h3);

  Result<std::vector<ShareLink>> on_a = stores_.Share->GetByPath("/a");
  ASSERT_TRUE(on_a.ok());
  // The key "/a__b__333..." also begins with "/a__", so matching by that prefix alone would return
  // the third link too.
  ASSERT_EQ(on_a->size(), 2u);  // not the link of /a__b
  EXPECT_EQ((*on_a)[0].Hash, h1);
  EXPECT_EQ((*on_a)[1].Hash, h2);
  EXPECT_EQ(stores_.Share->GetByPath("/none").status().code(), ErrNotExist);
  EXPECT_EQ(stores_.Share->GetPermanent("/a")->Hash, h1);

  // Moving a link to another path moves its path entry; the hash entry stays.
  ASSERT_TRUE(stores_.Share->Save(link(h1, "/c")).ok());
  EXPECT_EQ(stores_.Share->GetByPath("/a")->size(), 1u);
  EXPECT_EQ(stores_.Share->GetByPath("/c")->size(), 1u);
  // Left in place, this entry would still list the link under its old path.
  EXPECT_EQ(raw({"ShareLink", IndexBucketName("Path")}, "/a__" + h1), std::nullopt);
  EXPECT_EQ(raw({"ShareLink", IndexBucketName("Hash")}, h1 + "__" + h1), h1);

  ASSERT_TRUE(stores_.Share->Delete(h2).ok());
  EXPECT_EQ(stores_.Share->Delete(h2).code(), ErrNotExist);
  EXPECT_EQ(stores_.Share->Get(h2).status().code(), ErrNotExist);
  // One link of this path has moved to /c and the other is deleted. A path without links gives an
  // error, not an empty list.
  EXPECT_EQ(stores_.Share->GetByPath("/a").status().code(), ErrNotExist);
  EXPECT_EQ(stores_.Share->Gets()->size(), 2u);
  // The hash is the key of the record, so an empty one is refused and the count stays at two.
  EXPECT_FALSE(stores_.Share->Save(link("", "/x")).ok());
  EXPECT_EQ(stores_.Share->Gets()->size(), 2u);
}

TEST_F(StoresTest, ExpiringLinksAreAnsweredAndSkippedForPermanent) {
  const std::string h1(64, 'a'), h2(64, 'b');
  ShareLink old = link(h1, "/f", true);
  // 1000 seconds after the epoch is 16 minutes and 40 seconds past midnight, long over. Get still
  // answers the link, so deciding whether it has expired is left to the caller.
  old.ExpireDate = Time::FromUnixUTC(1000);
  ASSERT_TRUE(stores_.Share->Save(old).ok());
  EXPECT_EQ(stores_.Share->GetPermanent("/f").status().code(), ErrNotExist);
  Result<ShareLink> got = stores_.Share->Get(h1);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->Expires);
  EXPECT_EQ(got->ExpireDate.FormatRFC3339(), "1970-01-01T00:16:40Z");
  ASSERT_TRUE(stores_.Share->Save(link(h2, "/f")).ok());
  // Two links share the path and the expiring one sorts first, so GetPermanent has to go on past
  // it.
  EXPECT_EQ(stores_.Share->GetPermanent("/f")->Hash, h2);
  // Stored form: the four members in order, the creator only when known.
  EXPECT_EQ(raw({"ShareLink"}, h2),
            "{\"hash\":\"" + h2 +
                "\",\"path\":\"/f\",\"expires\":false,\"expireDate\":\"0001-01-01T00:00:00Z\"}");
  ShareLink mine = link(h2, "/f");
  mine.UserID = 7;
  ASSERT_TRUE(stores_.Share->Save(mine).ok());
  EXPECT_EQ(stores_.Share->Get(h2)->UserID, 7);
  // The closing brace in the pattern shows that the creator is the last member.
  EXPECT_NE(raw({"ShareLink"}, h2)->find(",\"userID\":7}"), std::string::npos);
}

// Requests save accounts from many threads at once: every save gets its own ID and survives.
TEST_F(StoresTest, ConcurrentSavesGetDistinctIDs) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the outer vector never moves; each thread appends to its
  // own inner list only and no lock is needed.
  std::vector<std::vector<int32_t>> ids(6);
  for (int t = 0; t < 6; ++t) {
    // t is captured by value, because the loop changes it while the threads are running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        User u = user("t" + std::to_string(t) + "-" + std::to_string(i));
        // A failed save adds no ID, so it shows up below as a total under 90.
        if (stores_.Users->Save(u).ok()) ids[t].push_back(u.ID);
        (void)stores_.Users->Gets(nullptr);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // 6 threads with 15 saves each make 90. The set drops duplicates, so 90 entries with the lowest
  // at 1 and the highest at 90 mean that no ID was given twice or left out.
  EXPECT_EQ(all.size(), 90u);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 90);
  EXPECT_EQ(stores_.Users->Gets(nullptr)->size(), 90u);
}

// The second open happens in this same process while db_ still holds the file. The short wait of
// 200 milliseconds keeps the test quick.
TEST_F(StoresTest, SecondProcessTimesOut) {
  Result<std::shared_ptr<db::DB>> second =
      OpenDatabase(path_, 0600, std::chrono::milliseconds(200));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().message(), "timeout");
}

}  // namespace
}  // namespace vantry::store
