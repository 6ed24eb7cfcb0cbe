/*
 * Runs the central object against the in-memory stores and checks what its setup creates, loads,
 * repairs or refuses. The fixture gives each test an empty store, and every object from make() is
 * attached to it, so a second make() in one test acts as a restart on the same data. Further tests
 * cover the removal of expired links, the form of the URLs and the attaching of a static generator
 * with its settings. The last one reads shared values while another thread replaces them.
 */
#include "core/vantry.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/memory_stores.h"
#include "core/password.h"
// Only the handler result type (header-defined); the generator's handlers are not used here.
#include "http/handler.h"

namespace vantry {
namespace {

using testing::MemoryConfigStore;
using testing::MemoryShareStore;
using testing::MemoryUsersStore;

class VantryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The box has to be registered before a test calls Setup. It holds no assets, as the tests
    // only check that Assets is set.
    RegisterAssetBox("./assets/dist", MakeMemoryAssetBox({}));
    store_ = testing::MakeMemoryStore();
  }

  // A central object as the command-line program makes it.
  std::unique_ptr<Vantry> make() {
    auto v = std::make_unique<Vantry>();
    // The pointer is shared, not the data copied, so objects made one after another see the same
    // records.
    v->Store = store_;
    v->AdminPassword = "pw";
    User def;
    def.Scope = "/srv/files";
    def.Locale = "de";
    def.ViewMode = "mosaic";
    def.AllowNew = true;
    def.Commands = std::vector<std::string>{"git"};
    // These two must not survive in the default user. The first-start test expects both to be
    // empty there, while the fields above are passed on to the administrator.
    def.Username = "template";
    def.Password = "secret";
    v->SetDefaultUser(def);
    return v;
  }

  // The casts are unchecked and rely on store_ coming from MakeMemoryStore. Call these again after
  // replacing store_, since an earlier reference belongs to the old store.
  MemoryUsersStore& users() { return static_cast<MemoryUsersStore&>(*store_->Users); }
  MemoryConfigStore& config() { return static_cast<MemoryConfigStore&>(*store_->Config); }

  std::shared_ptr<Store> store_;
};

TEST_F(VantryTest, FirstStartCreatesSettingsAndAdministrator) {
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());

  EXPECT_EQ(v->Key.size(), 64u);
  std::vector<uint8_t> stored_key;
  // The key in memory must equal the stored one, or a restart would come up with a different key.
  ASSERT_TRUE(config().Get("key", stored_key).ok());
  EXPECT_EQ(stored_key, v->Key);
  // Values are stored as JSON, so an empty style sheet is a pair of quotes and not an empty text.
  EXPECT_EQ(*config().GetRaw("css"), R"("")");
  // Six events, each with a before and an after list, make the 12 entries. The comparison is by
  // text, so the alphabetical order of the names counts too.
  EXPECT_EQ(*config().GetRaw("commands"),
            R"({"after_copy":[],"after_delete":[],"after_publish":[],"after_rename":[],)"
            R"("after_save":[],"after_upload":[],"before_copy":[],"before_delete":[],)"
            R"("before_publish":[],"before_rename":[],"before_save":[],"before_upload":[]})");
  EXPECT_EQ(v->commands()->size(), 12u);
  ASSERT_NE(v->Assets, nullptr);
  ASSERT_NE(v->Cron, nullptr);

  Result<std::vector<User>> all = store_->Users->Gets(nullptr);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  const User& admin = all->front();
  // A new store counts from 0, so the first account gets ID 1.
  EXPECT_EQ(admin.ID, 1);
  EXPECT_EQ(admin.Username, "admin");
  EXPECT_TRUE(CheckPasswordHash("pw", admin.Password));
  EXPECT_TRUE(admin.Admin && admin.AllowNew && admin.AllowEdit && admin.AllowCommands &&
              admin.AllowPublish);
  EXPECT_EQ(admin.Scope, "/srv/files");
  EXPECT_EQ(admin.Locale, "de");
  EXPECT_EQ(admin.ViewMode, "mosaic");
  EXPECT_EQ(*admin.Commands, std::vector<std::string>{"git"});

  EXPECT_EQ(v->default_user()->Username, "");
  EXPECT_EQ(v->default_user()->Password, "");
  EXPECT_EQ(v->default_user()->Scope, "/srv/files");
}

TEST_F(VantryTest, SecondStartLoadsAndCreatesNothing) {
  std::vector<uint8_t> first_key;
  {
    // The block destroys the first object, so that only the store carries anything over to the
    // second start.
    auto v = make();
    ASSERT_TRUE(v->Setup().ok());
    first_key = v->Key;
    v->SetCSS("body{}");
    // This stored copy is what the second start reads.
    ASSERT_TRUE(store_->Config->Save("css", std::string("body{}")).ok());
  }
  // Taken once the first run is finished. Equal counts later show that the second Setup wrote
  // nothing, not even the same values again.
  const int config_writes = config().writes();
  const int user_writes = users().writes();

  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  EXPECT_EQ(v->Key, first_key);
  EXPECT_EQ(v->css(), "body{}");
  EXPECT_EQ(config().writes(), config_writes);
  EXPECT_EQ(users().writes(), user_writes);
  EXPECT_EQ(store_->Users->Gets(nullptr)->size(), 1u);
}

TEST_F(VantryTest, StoredHookTableIsCompletedInMemoryOnly) {
  struct Case {
    const char* stored;
    size_t want_entries;
  };
  // The first row has 11 of the 12 standard lists, without after_delete, plus one custom entry.
  // Adding the missing list gives 13, and the custom entry stays. The other two rows start from
  // nothing and get just the 12.
  const Case cases[] = {
      {R"({"before_save":["echo hi"],"after_save":[],"before_publish":[],"after_publish":[],)"
       R"("before_copy":[],"after_copy":[],"before_rename":[],"after_rename":[],)"
       R"("before_upload":[],"after_upload":[],"before_delete":[],"custom":["x"]})",
       13},
      {"null", 12},
      {"{}", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Must come before make(), which hands the current store_ to the new object.
    store_ = testing::MakeMemoryStore();
    ASSERT_TRUE(store_->Config->SaveRaw("commands", c.stored).ok());
    auto v = make();
    ASSERT_TRUE(v->Setup().ok());
    auto table = v->commands();
    EXPECT_EQ(table->size(), c.want_entries);
    ASSERT_EQ(table->count("after_delete"), 1u);
    EXPECT_TRUE(table->at("after_delete").empty());
    // The completed table stays in memory, and the stored text is still the original one.
    EXPECT_EQ(*config().GetRaw("commands"), c.stored);
  }
  // On an untouched store the name is missing altogether, which is a different case from the
  // stored "null" above.
  EXPECT_EQ((*testing::MakeMemoryStore()->Config).GetRaw("commands").status().code(), ErrNotExist);
}

TEST_F(VantryTest, RepairsOnlyUnknownViewModes) {
  // PutRaw bypasses encoding and the write count, so each record holds exactly this text. Records
  // 1 and 2 have known view modes and must stay the same byte for byte; 3 and 4 need the repair.
  users().PutRaw(1, R"({"ID":1,"username":"a","viewMode":"list"})");
  users().PutRaw(2, R"({"ID":2,"username":"b","viewMode":"mosaic"})");
  users().PutRaw(3, R"({"ID":3,"username":"c","viewMode":""})");
  users().PutRaw(4, R"({"ID":4,"username":"d","viewMode":"tiles","css":"keep"})");
  const std::string before1 = users().GetRaw(1);
  const std::string before2 = users().GetRaw(2);
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  EXPECT_EQ(users().GetRaw(1), before1);
  EXPECT_EQ(users().GetRaw(2), before2);
  EXPECT_EQ(store_->Users->Get(3, nullptr)->ViewMode, "list");
  Result<User> d = store_->Users->Get(4, nullptr);
  EXPECT_EQ(d->ViewMode, "list");
  // The repair changes the view mode and leaves the other fields of the account alone.
  EXPECT_EQ(d->CSS, "keep");
  EXPECT_EQ(store_->Users->Gets(nullptr)->size(), 4u);  // no administrator added
}

TEST_F(VantryTest, StoredEmptyKeyIsReplaced) {
  // A stored null gives an empty key. Setup has to treat that like a missing one and make a new
  // key of 64 bytes.
  ASSERT_TRUE(store_->Config->SaveRaw("key", "null").ok());
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  EXPECT_EQ(v->Key.size(), 64u);
}

TEST_F(VantryTest, EmptyAdministratorPasswordIsRefused) {
  auto v = make();
  v->AdminPassword.clear();
  EXPECT_EQ(v->Setup().code(), ErrEmptyPassword);
  // The refusal must leave no account behind, as the next start would then find one and not create
  // the administrator.
  EXPECT_TRUE(store_->Users->Gets(nullptr)->empty());
}

TEST_F(VantryTest, AdministratorPasswordWithNulIsRefused) {
  auto v = make();
  // The length is needed because the text begins with NUL. Without it the string would be empty,
  // and this would repeat the empty-password test.
  v->AdminPassword = std::string("\0TopSecret", 10);
  Status s = v->Setup();
  EXPECT_EQ(s.code(), ErrNulInPassword);
  // The message gains a prefix naming the setting, while the error code passes through unchanged.
  EXPECT_EQ(s.message(), "setup: AdminPassword: password contains a NUL byte");
  EXPECT_TRUE(store_->Users->Gets(nullptr)->empty());
}

TEST_F(VantryTest, ShareCleanerDeletesOnlyExpiredLinks) {
  auto v = make();
  // Read once, so both dates are an hour away from the same moment and the running time of the
  // test does not matter.
  const Time now = Time::Now();
  ShareLink expired{"a", "/x", true, now.Add(-std::chrono::hours(1))};
  ShareLink later{"b", "/x", true, now.Add(std::chrono::hours(1))};
  // Expires is false, so the link has to stay whatever its date says. All three links share one
  // path, which shows that the cleaner picks single links and not paths.
  ShareLink permanent{"c", "/x", false, Time()};
  ASSERT_TRUE(store_->Share->Save(expired).ok());
  ASSERT_TRUE(store_->Share->Save(later).ok());
  ASSERT_TRUE(store_->Share->Save(permanent).ok());
  // Works without Setup, as only the store is needed here.
  v->ShareCleaner();
  EXPECT_EQ(store_->Share->Get("a").status().code(), ErrNotExist);
  EXPECT_TRUE(store_->Share->Get("b").ok());
  EXPECT_TRUE(store_->Share->Get("c").ok());
}

TEST(URLTest, NormalisesPrefixAndBase) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A missing leading slash is added and one trailing slash is removed, so "/" becomes empty. Only
  // one is removed: "//a//" keeps its double slash in front and ends as "//a".
  const Case cases[] = {{"", ""},          {"/", ""},       {"admin", "/admin"},
                        {"/admin/", "/admin"}, {"a/b/", "/a/b"}, {"//a//", "//a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Vantry v;
    v.SetBaseURL(c.in);
    EXPECT_EQ(v.BaseURL, c.want);
    v.SetPrefixURL(c.in);
    EXPECT_EQ(v.PrefixURL, c.want);
  }
  Vantry v;
  v.SetPrefixURL("/p/");
  v.SetBaseURL("/");
  // "/p/" becomes "/p" and "/" becomes empty, so the joined root has no slash at its end.
  EXPECT_EQ(v.RootURL(), "/p");
}

struct FakeSettings {
  std::string Root;
  std::string Exe;
  std::vector<std::string> Args;
  // True by default, so the tests can tell a field missing from the stored JSON from one set to
  // false.
  bool CleanPublic = true;
  // The order of these entries is the order of both the listed options and the stored JSON. The
  // last argument is the title shown for the option.
  static constexpr auto JsonFields() {
    return std::tuple{json::MakeField("Root", "", &FakeSettings::Root, 0, "Website Root"),
                      json::MakeField("Exe", "", &FakeSettings::Exe, 0, "Executable"),
                      json::MakeField("Args", "", &FakeSettings::Args, 0, "Arguments"),
                      json::MakeField("CleanPublic", "", &FakeSettings::CleanPublic, 0,
                                      "Clean Public")};
  }
};

// The three handlers are defined at the end of the file. Name() supplies the last part of the
// configuration name, "staticgen_hugo".
class FakeGenerator final : public StaticGenSettings<FakeSettings> {
 public:
  http::HandlerResult Hook(Context&, http::ResponseWriter&, http::Request&) override;
  http::HandlerResult Preview(Context&, http::ResponseWriter&, http::Request&) override;
  http::HandlerResult Publish(Context&, http::ResponseWriter&, http::Request&) override;
  std::string Name() const override { return "hugo"; }
  std::string SettingsPath() const override { return "/config.toml"; }
  Status Setup() override {
    // Returns before any settings are changed.
    if (fail_setup) return Status::Error("hugo: executable file not found in $PATH");
    // Works on a copy and puts it back whole, so the other fields keep their values.
    FakeSettings s = settings();
    s.Exe = "/usr/bin/hugo";  // what the lookup found
    set_settings(s);
    return {};
  }
  bool fail_setup = false;
};

TEST_F(VantryTest, AttachPrefersStoredSettings) {
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  ASSERT_TRUE(store_->Config->SaveRaw("staticgen_hugo", R"({"Exe":"/opt/hugo","Args":["build"]})").ok());
  auto gen = std::make_shared<FakeGenerator>();
  ASSERT_TRUE(v->Attach(gen).ok());
  EXPECT_EQ(v->StaticGen, gen);
  // The generator's own Setup would give /usr/bin/hugo, but the stored value wins.
  EXPECT_EQ(gen->settings().Exe, "/opt/hugo");
  EXPECT_EQ(gen->settings().Args, std::vector<std::string>{"build"});
  // The stored JSON does not mention this field, so the default remains.
  EXPECT_TRUE(gen->settings().CleanPublic);
}

TEST_F(VantryTest, AttachStoresSettingsWhenNoneAreStored) {
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  auto gen = std::make_shared<FakeGenerator>();
  ASSERT_TRUE(v->Attach(gen).ok());
  // Exe already has the path found by the generator's Setup, so the settings are stored after it
  // has run.
  EXPECT_EQ(*config().GetRaw("staticgen_hugo"),
            R"({"Root":"","Exe":"/usr/bin/hugo","Args":[],"CleanPublic":true})");
}

TEST_F(VantryTest, AttachRefusesNullAndFailedSetup) {
  auto v = make();
  ASSERT_TRUE(v->Setup().ok());
  // A null generator comes back as an error status with this exact text.
  EXPECT_EQ(v->Attach(nullptr).message(), "data should be a pointer to interface, not interface");
  auto gen = std::make_shared<FakeGenerator>();
  gen->fail_setup = true;
  EXPECT_FALSE(v->Attach(gen).ok());
  // After a failed setup the generator is neither attached nor given a stored entry.
  EXPECT_EQ(v->StaticGen, nullptr);
  EXPECT_FALSE(config().Has("staticgen_hugo"));
}

TEST(StaticGenSettingsTest, ListsAndSetsFieldsByName) {
  FakeGenerator gen;
  std::string listed;
  for (const SettingOption& o : gen.Settings()) listed += json::Encode(o);
  EXPECT_EQ(listed,
            R"({"variable":"Root","name":"Website Root","value":""})"
            R"({"variable":"Exe","name":"Executable","value":""})"
            R"({"variable":"Args","name":"Arguments","value":[]})"
            R"({"variable":"CleanPublic","name":"Clean Public","value":true})");

  FakeSettings s;
  s.Args = {"build", "--drafts"};
  gen.set_settings(s);
  // Names match without regard to case, unknown names are ignored and null leaves a field as it
  // was. Args is replaced as a whole: "--drafts" is gone and not merged in.
  ASSERT_TRUE(gen.SetSettings(json::ParseJSON(R"({"cleanpublic":false,"Args":["build"],"Other":1,"Root":null})")
                                  ->as_object())
                  .ok());
  EXPECT_FALSE(gen.settings().CleanPublic);
  EXPECT_EQ(gen.settings().Args, std::vector<std::string>{"build"});
  // For a list, null means no change, while the empty list further down clears it.
  ASSERT_TRUE(gen.SetSettings(json::ParseJSON(R"({"args":null})")->as_object()).ok());
  EXPECT_EQ(gen.settings().Args, std::vector<std::string>{"build"});
  ASSERT_TRUE(gen.SetSettings(json::ParseJSON(R"({"args":[]})")->as_object()).ok());
  EXPECT_TRUE(gen.settings().Args.empty());
  // A wrong type changes nothing, not even the fields before it.
  EXPECT_FALSE(gen.SetSettings(json::ParseJSON(R"({"Root":"/new","CleanPublic":"yes"})")->as_object()).ok());
  EXPECT_EQ(gen.settings().Root, "");
  // Still false from the first call, since the refused one changed nothing.
  EXPECT_FALSE(gen.settings().CleanPublic);
}

TEST(VantrySharedStateTest, ReadersSeeWholeValues) {
  Vantry v;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // The two values differ in both letter and length, so a mix of old and new would equal
      // neither.
      v.SetCSS(i % 2 ? std::string(100, 'a') : std::string(200, 'b'));
      v.SetDefaultViewMode(i % 2 ? "list" : "mosaic");
      v.SetCommands(CommandTable{{"after_save", {i % 2 ? "x" : "y"}}});
    }
    // Set only after the last write, so the reader keeps running alongside the whole loop.
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      const std::string css = v.css();
      // Empty is accepted as well, because the reader may get there before the first write.
      if (!(css.empty() || css == std::string(100, 'a') || css == std::string(200, 'b'))) ++torn;
      const std::string mode = v.default_user()->ViewMode;
      if (!(mode.empty() || mode == "list" || mode == "mosaic")) ++torn;
      auto table = v.commands();
      if (table->size() > 1) ++torn;
    }
  });
  // The writer goes first, as the reader's loop ends only once stop is set. Both are joined before
  // v is destroyed.
  writer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vantry

namespace vantry {
namespace {
// The unnamed namespace is the same one throughout this source file, so reopening it here still
// defines the members declared above. Each handler returns a default result.
http::HandlerResult FakeGenerator::Hook(Context&, http::ResponseWriter&, http::Request&) { return {}; }
http::HandlerResult FakeGenerator::Preview(Context&, http::ResponseWriter&, http::Request&) { return {}; }
http::HandlerResult FakeGenerator::Publish(Context&, http::ResponseWriter&, http::Request&) { return {}; }
}  // namespace
}  // namespace vantry
