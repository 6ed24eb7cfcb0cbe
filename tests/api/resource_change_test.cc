#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/http_fixture.h"
#include "core/context.h"
#include "core/cron.h"
#include "core/staticgen.h"
#include "fileutils/deep_tree.h"
#include "fileutils/fileutils.h"

namespace vantry::api {
namespace {

namespace fs = std::filesystem;

// Every hook appends "event|FILE|DESTINATION" to a marker file, so a test sees order and values.
class ResourceChangeTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    marker_ = scope_ + "-marker";
    CommandTable table;
    for (std::string_view event : commandEvents) {
      table[std::string(event)] = {"sh -c 'echo \"$TRIGGER|$FILE|$DESTINATION\" >> " + marker_ +
                                   "'"};
    }
    v_->SetCommands(table);
    v_->NoAuth = true;
    setRights(true, true);
  }
  void TearDown() override {
    fs::remove(marker_);
    HttpTest::TearDown();
  }

  void setRights(bool allow_new, bool allow_edit, std::vector<std::string> disallow = {}) {
    User def = *v_->default_user();
    def.AllowNew = allow_new;
    def.AllowEdit = allow_edit;
    def.AllowPublish = true;
    def.FileSystem = v_->NewFS(def.Scope);
    def.Rules.emplace();
    refuse(def, disallow);
    v_->SetDefaultUser(def);
  }

  std::vector<std::string> hooks() {
    std::vector<std::string> lines;
    std::ifstream in(marker_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(marker_);
    return lines;
  }

  std::string read(const std::string& rel) {
    std::ifstream in(scope_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string marker_;
};

TEST_F(ResourceChangeTest, UploadConflictOverrideAndETag) {
  Answer a = send("POST", "/api/resource/docs/a.txt", {}, "first");
  EXPECT_EQ(a.code, 404) << "no parent directory";
  EXPECT_EQ(hooks(), (std::vector<std::string>{"before_upload|/docs/a.txt|"}));
  EXPECT_EQ(send("POST", "/api/resource/docs/").code, 200);
  a = send("POST", "/api/resource/docs/a.txt", {}, "first");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(read("docs/a.txt"), "first");

  struct stat st;
  ASSERT_EQ(::stat((scope_ + "/docs/a.txt").c_str(), &st), 0);
  char want[64];
  std::snprintf(
      want, sizeof want, "\"%llx%llx\"",
      static_cast<unsigned long long>(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec),
      static_cast<unsigned long long>(st.st_size));
  EXPECT_EQ(a.headers.Get("ETag"), want);
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_upload|/docs/a.txt|", "after_upload|/docs/a.txt|"}));

  a = send("POST", "/api/resource/docs/a.txt", {}, "second");
  EXPECT_EQ(a.code, 409);
  EXPECT_EQ(a.body, "Conflict\n");
  EXPECT_EQ(read("docs/a.txt"), "first");
  EXPECT_TRUE(hooks().empty());

  a = send("POST", "/api/resource/docs/a.txt", {{"Action", "override"}}, "second");
  EXPECT_EQ(a.code, 200);
  EXPECT_FALSE(a.headers.Get("ETag").empty());
  EXPECT_EQ(read("docs/a.txt"), "second");
}

TEST_F(ResourceChangeTest, SaveRunsItsHooksAroundTheUpload) {
  Answer a = send("PUT", "/api/resource/new.txt", {}, "body");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(read("new.txt"), "body");
  const std::string real = fileutils::JoinPath(scope_, "/new.txt");
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_save|" + real + "|", "before_upload|/new.txt|",
                                      "after_upload|/new.txt|", "after_save|" + real + "|"}));

  EXPECT_EQ(send("PUT", "/api/resource/dir/").code, 405);
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_save|" + fileutils::JoinPath(scope_, "/dir") + "|"}));

  setRights(true, false);
  EXPECT_EQ(send("PUT", "/api/resource/new.txt", {}, "x").code, 403);
  EXPECT_EQ(hooks().size(), 1u) << "before_save runs before the rights check";
  EXPECT_EQ(read("new.txt"), "body");
}

TEST_F(ResourceChangeTest, RightsAndFailingHooks) {
  setRights(false, true);
  EXPECT_EQ(send("POST", "/api/resource/x.txt", {}, "x").code, 403);
  EXPECT_FALSE(fs::exists(scope_ + "/x.txt"));

  setRights(true, true);
  CommandTable table;
  table["before_upload"] = {"false"};
  v_->SetCommands(table);
  EXPECT_EQ(send("POST", "/api/resource/x.txt", {}, "x").code, 500);
  EXPECT_FALSE(fs::exists(scope_ + "/x.txt")) << "a failed before-hook stops the operation";
}

TEST_F(ResourceChangeTest, Delete) {
  EXPECT_EQ(send("DELETE", "/api/resource/").code, 403);
  EXPECT_EQ(send("DELETE", "/api/resource/nothing").code, 200);
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_delete|/nothing|", "after_delete|/nothing|"}));
  writeFile("d/e/f.txt", "x");
  EXPECT_EQ(send("DELETE", "/api/resource/d/").code, 200);
  EXPECT_FALSE(fs::exists(scope_ + "/d"));
  EXPECT_EQ(hooks(), (std::vector<std::string>{"before_delete|/d/|", "after_delete|/d/|"}));
  setRights(true, false);
  writeFile("k.txt", "x");
  EXPECT_EQ(send("DELETE", "/api/resource/k.txt").code, 403);
  EXPECT_TRUE(fs::exists(scope_ + "/k.txt"));
}

TEST_F(ResourceChangeTest, MoveAndCopy) {
  struct Case {
    std::string destination;
    std::string action;
    int want;
    std::string lands;  // where the file is afterwards ("" when nothing may change)
  };
  const Case cases[] = {
      {"%2Fnew%20name", "", 200, "new name"},
      {"/new+name", "", 200, "new name"},
      {"/../../outside", "", 200, "outside"},  // cleaned inside the scope
      {"%2e%2e%2f%2e%2e%2fup", "", 200, "up"},
      {"/etc/passwd", "", 404, ""},  // absolute: a path inside the scope, whose parent is missing
      {"/", "", 403, ""},
      {"", "", 403, ""},
      {"/private/x", "", 403, ""},  // refused by the rules
      {"%zz", "", 500, ""},
      {"/copy.txt", "copy", 200, "copy.txt"},
      {"/dir", "", 409, ""},  // an existing directory is never replaced
  };
  setRights(true, true, {"/private"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    fs::remove_all(scope_);
    fs::create_directories(scope_ + "/private");
    fs::create_directories(scope_ + "/dir");
    writeFile("src.txt", "content");
    std::vector<std::pair<std::string, std::string>> headers = {{"Destination", c.destination}};
    if (!c.action.empty()) headers.emplace_back("Action", c.action);
    Answer a = send("PATCH", "/api/resource/src.txt", headers);
    EXPECT_EQ(a.code, c.want == 404 ? 410 : c.want);
    if (!c.lands.empty()) {
      EXPECT_EQ(read(c.lands), "content");
      EXPECT_EQ(fs::exists(scope_ + "/src.txt"), c.action == "copy");
    } else {
      EXPECT_EQ(read("src.txt"), "content");
    }
    hooks();
  }
}

TEST_F(ResourceChangeTest, HiddenEntriesAreNeitherCopiedNorMovedNorDeleted) {
  setRights(true, true, {"/team/private"});
  writeFile("team/notes.txt", "notes");
  writeFile("team/private/salaries.txt", "salaries");
  EXPECT_EQ(send("PATCH", "/api/resource/team", {{"Destination", "/copy"}, {"Action", "copy"}}).code,
            200);
  EXPECT_EQ(read("copy/notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(scope_ + "/copy/private"));
  hooks();
  // Refused before any hook runs: nothing at all happens.
  EXPECT_EQ(send("PATCH", "/api/resource/team", {{"Destination", "/moved"}}).code, 403);
  EXPECT_EQ(send("DELETE", "/api/resource/team/").code, 403);
  EXPECT_TRUE(hooks().empty());
  EXPECT_EQ(read("team/private/salaries.txt"), "salaries");
  // A file of the directory is no directory holding anything.
  EXPECT_EQ(send("PATCH", "/api/resource/team/notes.txt", {{"Destination", "/n.txt"}}).code, 200);
}

TEST_F(ResourceChangeTest, ADeepTreeIsDeletedUnlessItHoldsAHiddenEntry) {
  using vantry::testing::kSmallStack;
  using vantry::testing::RunOnStack;
  v_->SetCommands({});
  vantry::testing::DeepTree tree(scope_ + "/work", vantry::testing::kDeepLevels, "secret.txt");
  // Hidden far below what a path can name: the check must reach it all the same.
  setRights(true, true, {"/work/deep/" + tree.LeafRel()});
  Answer moved, deleted;
  RunOnStack(kSmallStack, [&] {
    moved = send("PATCH", "/api/resource/work/deep", {{"Destination", "/moved"}});
    deleted = send("DELETE", "/api/resource/work/deep");
  });
  EXPECT_EQ(moved.code, 403);
  EXPECT_EQ(deleted.code, 403);
  EXPECT_TRUE(tree.TopExists());

  setRights(true, true);
  RunOnStack(kSmallStack, [&] { deleted = send("DELETE", "/api/resource/work/deep"); });
  EXPECT_EQ(deleted.code, 200) << deleted.body.substr(0, 200);
  EXPECT_FALSE(tree.TopExists());
}

TEST_F(ResourceChangeTest, MovingADirectoryOntoAnExistingOneIsAConflict) {
  fs::create_directories(scope_ + "/a");
  writeFile("a/keep.txt", "a");
  fs::create_directories(scope_ + "/empty");
  EXPECT_EQ(send("PATCH", "/api/resource/a", {{"Destination", "/empty"}}).code, 409);
  EXPECT_EQ(read("a/keep.txt"), "a");
  EXPECT_TRUE(fs::is_directory(scope_ + "/empty"));
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_rename|/a|/empty", "after_rename|/a|/empty"}));
  // Onto itself, spelled another way, the move changes nothing and succeeds.
  EXPECT_EQ(send("PATCH", "/api/resource/a/", {{"Destination", "/empty/../a"}}).code, 200);
  EXPECT_EQ(read("a/keep.txt"), "a");
}

TEST_F(ResourceChangeTest, NulNamesNothingAndRunsNoHook) {
  writeFile("a", "keep");
  const std::string nul(1, '\0');
  EXPECT_EQ(send("PUT", "/api/resource/a" + nul + "b", {}, "x").code, 404);
  EXPECT_EQ(send("POST", "/api/resource/a" + nul + "b", {}, "x").code, 404);
  EXPECT_EQ(send("DELETE", "/api/resource/a" + nul + "b").code, 404);
  EXPECT_EQ(send("PATCH", "/api/resource/a", {{"Destination", "/b%00c"}}).code, 410);
  EXPECT_EQ(read("a"), "keep");
  EXPECT_TRUE(hooks().empty());
}

TEST_F(ResourceChangeTest, FailedCopyStillRunsItsAfterHook) {
  Answer a = send("PATCH", "/api/resource/missing", {{"Destination", "/b"}, {"Action", "copy"}});
  EXPECT_EQ(a.code, 410);
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_copy|/missing|/b", "after_copy|/missing|/b"}));
  a = send("PATCH", "/api/resource/missing", {{"Destination", "/b"}});
  EXPECT_EQ(a.code, 410);
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_rename|/missing|/b", "after_rename|/missing|/b"}));
}

// A generator that records what it was asked to publish.
class RecordingGenerator : public StaticGen {
 public:
  HandlerResult Hook(Context&, ResponseWriter&, Request&) override { return {}; }
  std::string Name() const override { return "test"; }
  HandlerResult Preview(Context&, ResponseWriter&, Request&) override { return {}; }
  HandlerResult Publish(Context& ctx, ResponseWriter&, Request& r) override {
    published.push_back(ctx.User->Scope + r.path);
    return {};
  }
  std::string SettingsPath() const override { return "/config"; }
  Status Setup() override { return {}; }
  std::string EncodeSettings() const override { return "{}"; }
  Status DecodeSettings(const boost::json::value&) override { return {}; }
  Status SetSettings(const boost::json::object&) override { return {}; }
  std::vector<SettingOption> Settings() const override { return {}; }

  std::vector<std::string> published;
};

TEST_F(ResourceChangeTest, PublishNowAndScheduled) {
  auto gen = std::make_shared<RecordingGenerator>();
  v_->StaticGen = gen;
  v_->Cron = std::make_unique<Cron>();

  Answer a = send("PUT", "/api/resource/post.md", {{"Publish", "true"}}, "hello");
  EXPECT_EQ(a.code, 200);
  EXPECT_FALSE(a.headers.Get("ETag").empty());
  EXPECT_EQ(gen->published, (std::vector<std::string>{scope_ + "/post.md"}));
  const std::string real = fileutils::JoinPath(scope_, "/post.md");
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_save|" + real + "|", "before_upload|/post.md|",
                                      "before_publish|" + real + "|", "after_publish|" + real + "|",
                                      "after_upload|/post.md|", "after_save|" + real + "|"}));

  a = send("PUT", "/api/resource/post.md", {{"Schedule", "2018-03-15T09:30"}}, "later");
  EXPECT_EQ(a.code, 200);
  EXPECT_TRUE(a.headers.Get("ETag").empty());
  EXPECT_EQ(hooks(),
            (std::vector<std::string>{"before_save|" + real + "|", "before_upload|/post.md|",
                                      "after_save|" + real + "|"}));

  for (const char* bad : {"2018-03-15T09:30:00", "2018-02-30T10:00", "2018-03-15 09:30"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(send("PUT", "/api/resource/post.md", {{"Schedule", bad}}, "bad").code, 500);
    EXPECT_EQ(read("post.md"), "bad") << "the file is written before the schedule is read";
    hooks();
  }

  User def = *v_->default_user();
  def.AllowPublish = false;
  v_->SetDefaultUser(def);
  EXPECT_EQ(send("PUT", "/api/resource/post.md", {{"Publish", "true"}}, "x").code, 403);
  EXPECT_EQ(gen->published.size(), 1u);
}

TEST_F(ResourceChangeTest, WithoutGeneratorPublishIsIgnored) {
  User def = *v_->default_user();
  def.AllowPublish = false;
  v_->SetDefaultUser(def);
  EXPECT_EQ(
      send("PUT", "/api/resource/a.md", {{"Publish", "true"}, {"Schedule", "junk"}}, "x").code,
      200);
}

}  // namespace
}  // namespace vantry::api
