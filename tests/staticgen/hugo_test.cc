#include "staticgen/hugo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/user.h"
#include "core/vantry.h"
#include "http/response_recorder.h"
#include "staticgen/standin.h"

namespace vantry::staticgen {
namespace {

namespace fs = std::filesystem;
using testing::StandIn;

class HugoTest : public ::testing::Test {
 protected:
  HugoTest() : tool_("hugo") {
    site_ = tool_.site();
    HugoSettings s;
    s.Root = site_;
    s.Public = site_ + "/public";
    s.Exe = tool_.exe();
    s.CleanPublic = true;
    hugo_ = std::make_unique<Hugo>(s);
    // The scope equals the site root, so a request for /posts/a.md means site_/posts/a.md on disk.
    user_.Scope = site_;
    user_.AllowNew = true;
    ctx_.Vantry = &vantry_;
  }

  // The context gets its own constant copy of the user, so a later change to user_ has no effect
  // until this is called again. hook and publish call it each time.
  void setUser(const User& u) { ctx_.User = std::make_shared<const User>(u); }

  // An empty archetype leaves the header out altogether. The defaults describe a request that the
  // hook accepts, so a test changes just the part it is about.
  http::HandlerResult hook(const std::string& method, const std::string& path,
                           const std::string& archetype, const std::string& router = "resource") {
    setUser(user_);
    ctx_.Router = router;
    http::Request r;
    r.method = method;
    r.path = path;
    if (!archetype.empty()) r.headers.Set("Archetype", archetype);
    return hugo_->Hook(ctx_, w_, r);
  }

  http::HandlerResult publish(const std::string& path) {
    setUser(user_);
    http::Request r;
    r.method = "PUT";
    r.path = path;
    return hugo_->Publish(ctx_, w_, r);
  }

  // Takes the recorder from the caller, because tests look at the answer of each preview
  // separately. Unlike hook and publish it puts no user on the context.
  http::HandlerResult preview(const std::string& path, http::ResponseRecorder* w) {
    http::Request r;
    r.method = "GET";
    r.path = path;
    return hugo_->Preview(ctx_, *w, r);
  }

  StandIn tool_;
  std::string site_;
  std::unique_ptr<Hugo> hugo_;
  vantry::Vantry vantry_;
  User user_;
  Context ctx_;
  // Shared by the hook and publish calls of one test: headers set by an earlier call stay until
  // they are overwritten. A check that a header is absent therefore needs a test with no earlier
  // success.
  http::ResponseRecorder w_;
};

TEST_F(HugoTest, SettingsPathPrefersTomlThenJson) {
  struct Case {
    std::vector<std::string> present;
    std::string want;
  };
  // The order is toml, json, then the yaml name; with none of them present the path is /settings.
  // A trailing slash in this table asks for a directory instead of a file.
  const Case cases[] = {
      {{}, "/settings"},
      {{"config.yaml"}, "/config.yaml"},
      {{"config.json"}, "/config.json"},
      {{"config.yaml", "config.toml"}, "/config.toml"},
      {{"config.yaml", "config.json"}, "/config.json"},
      {{"config.json/"}, "/config.json"},  // a directory of that name counts too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    for (const char* n : {"config.yaml", "config.json", "config.toml"}) {
      // Clears what the previous case left. remove_all also copes with a directory and with a name
      // that does not exist.
      fs::remove_all(site_ + "/" + n);
    }
    for (const std::string& n : c.present) {
      if (n.back() == '/') {
        fs::create_directory(site_ + "/" + n);
      } else {
        std::ofstream(site_ + "/" + n) << "x";
      }
    }
    EXPECT_EQ(hugo_->SettingsPath(), c.want);
  }
}

TEST_F(HugoTest, HookTakesOnlyPostsToResourcesWithAnArchetype) {
  struct Case {
    std::string method, archetype, router;
  };
  // Each case spoils one condition: no archetype, another method, a method in lower case, another
  // router.
  const Case cases[] = {
      {"POST", "", "resource"},
      {"PUT", "default", "resource"},
      {"post", "default", "resource"},
      {"POST", "default", "share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.router + " " + c.archetype);
    http::HandlerResult res = hook(c.method, "/posts/a.md", c.archetype, c.router);
    // Status 0 with an ok error is how the hook leaves a request alone.
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(res.error.ok());
  }
  EXPECT_TRUE(tool_.Runs().empty());
}

TEST_F(HugoTest, HookRefusesUsersWithoutAllowNewAndOtherFileTypes) {
  user_.AllowNew = false;
  // Path and archetype are acceptable here, so the 403 comes from AllowNew alone.
  EXPECT_EQ(hook("POST", "/posts/a.md", "default").status, 403);
  user_.AllowNew = true;
  // The extension is compared with its case, must belong to the last path element and must match
  // whole: /dir.md/notes has none, and .mdx is not .md.
  for (const char* path : {"/post.MD", "/notes", "/dir.md/notes", "/a.mdx"}) {
    SCOPED_TRACE(path);
    http::HandlerResult res = hook("POST", path, "default");
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.error.code(), errUnsupportedFileType);
    EXPECT_EQ(res.error.message(), "The type of the provided file isn't supported for this action");
  }
  EXPECT_TRUE(tool_.Runs().empty());
}

TEST_F(HugoTest, HookRunsNewWithTheArchetypeAsSent) {
  http::HandlerResult res = hook("POST", "/posts/a.md", "default");
  EXPECT_EQ(res.status, 201);
  EXPECT_TRUE(res.error.ok());
  EXPECT_EQ(w_.headers().Get("Location"), "/files/content/posts/a.md");

  res = hook("POST", "/../../b.markdown", "my%20kind%2Fx");  // cannot climb; not decoded
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(w_.headers().Get("Location"), "/files/content/b.markdown");
  // A run is one string: the site root, then each argument after a '|'. The path goes to the tool
  // without its leading slash, and /../../b.markdown is cleaned to b.markdown first.
  EXPECT_EQ(tool_.Runs(), (std::vector<std::string>{
                              site_ + "|new|posts/a.md|--kind|default",
                              site_ + "|new|b.markdown|--kind|my%20kind%2Fx",
                          }));
}

TEST_F(HugoTest, PathsThatLookLikeOptionsStayPaths) {
  // Without its slash this path would be --source=x.md, which the tool would read as an option.
  // The ./ in front prevents that, while the Location keeps the plain name.
  EXPECT_EQ(hook("POST", "/--source=x.md", "default").status, 201);
  EXPECT_EQ(w_.headers().Get("Location"), "/files/content/--source=x.md");
  // An absolute scope would hide the case, since the joined path would begin with a slash. With
  // "." the join gives -v.md, which again needs the ./ in front.
  user_.Scope = ".";
  EXPECT_EQ(publish("/-v.md").status, 0);
  std::vector<std::string> runs = tool_.Runs();
  // Publishing also starts a build after undraft, so there may be more than the two runs checked
  // here.
  ASSERT_GE(runs.size(), 2u);
  EXPECT_EQ(runs[0], site_ + "|new|./--source=x.md|--kind|default");
  EXPECT_EQ(runs[1], site_ + "|undraft|./-v.md");
}

TEST_F(HugoTest, HookToolFailureIs500WithTheOutput) {
  tool_.Answer("Error: archetype not found\n", 1);
  http::HandlerResult res = hook("POST", "/posts/a.md", "nope");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.error.message(), "Error: archetype not found\n");
  // Has, not Get: the header must not be set at all when no file was made.
  EXPECT_FALSE(w_.headers().Has("Location"));
}

TEST_F(HugoTest, PublishUndraftsMarkdownThenBuilds) {
  fs::create_directories(site_ + "/public/old");
  http::HandlerResult res = publish("/posts/a.md");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.error.ok());
  EXPECT_FALSE(fs::exists(site_ + "/public"));  // cleaned before the build
  // The second run is the bare root because Args is empty: a build has no subcommand.
  EXPECT_EQ(tool_.Runs(), (std::vector<std::string>{site_ + "|undraft|" + site_ + "/posts/a.md",
                                                    site_}));
}

TEST_F(HugoTest, PublishOfOtherFilesBuildsWithoutUndraft) {
  HugoSettings s = hugo_->settings();
  s.Args = {"--minify", "-v"};
  hugo_->set_settings(s);
  // The .txt extension skips undraft, so the single run is the build, with Args in the order
  // given.
  EXPECT_EQ(publish("/notes/a.txt").status, 0);
  EXPECT_EQ(tool_.Runs(), (std::vector<std::string>{site_ + "|--minify|-v"}));
}

TEST_F(HugoTest, PublishTreatsNotADraftAsSuccess) {
  // The answer holds for both runs, so the build fails as well, yet the status stays 0: a failed
  // build is not reported to the client.
  tool_.Answer("Error: a.md is not a Draft\n", 255);
  EXPECT_EQ(publish("/a.md").status, 0);
  EXPECT_EQ(tool_.Runs().size(), 2u);  // undraft, then the (failing, logged) build
}

TEST_F(HugoTest, PublishStopsWhenUndraftFails) {
  tool_.Answer("Error: no such file\n", 1);
  http::HandlerResult res = publish("/a.markdown");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.error.message(), "Error: no such file\n");
  // One run is the undraft alone; a build after it would make two.
  EXPECT_EQ(tool_.Runs().size(), 1u);
}

TEST_F(HugoTest, PublishJoinsARelativeScope) {
  // Scope and path are joined and cleaned: x/.. cancels out and ./site/ becomes site, giving
  // site/a.md. It stays relative, and needs no ./ because it does not begin with a dash.
  user_.Scope = "./site/";
  EXPECT_EQ(publish("/x/../a.md").status, 0);
  ASSERT_FALSE(tool_.Runs().empty());
  EXPECT_EQ(tool_.Runs()[0], site_ + "|undraft|site/a.md");
}

TEST(BuildAllowedByWatchTest, WatchRule) {
  struct Case {
    std::vector<std::string> args;
    bool build;
  };
  // A build is held back when --watch is present, unless the argument right after the first one is
  // exactly "false". So --watch followed by -v counts as watching, and in the last case the first
  // --watch, followed by "false", decides before the second is looked at.
  const Case cases[] = {
      {{}, true},
      {{"--watch"}, false},
      {{"--watch", "false"}, true},
      {{"--watch", "true"}, false},
      {{"--watch", "-v"}, false},
      {{"--watch=false"}, true},  // not the watch argument
      {{"-v", "--watch", "false", "--watch"}, true},  // only the first one counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildAllowedByWatch(c.args), c.build) << ::testing::PrintToString(c.args);
  }
}

TEST_F(HugoTest, WatchWithoutBuildStillCleansPublic) {
  HugoSettings s = hugo_->settings();
  s.Args = {"--watch"};
  hugo_->set_settings(s);
  fs::create_directories(site_ + "/public");
  // A .txt file needs no undraft, so an empty run list means that the build itself was held back.
  // The cleaning does not depend on that decision.
  EXPECT_EQ(publish("/a.txt").status, 0);
  EXPECT_FALSE(fs::exists(site_ + "/public"));
  EXPECT_TRUE(tool_.Runs().empty());
}

TEST_F(HugoTest, PreviewBuildsWithDraftsAndServes) {
  http::ResponseRecorder w1;
  http::HandlerResult res = preview("", &w1);
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.error.ok()) << res.error.message();
  EXPECT_EQ(w1.code(), 200);
  EXPECT_EQ(w1.body(), "<h1>site</h1>\n");

  // Both prefixes go in front of /preview/ in the base URL given to the tool: /pre, then /fm, then
  // /preview/.
  vantry_.PrefixURL = "/pre";
  vantry_.BaseURL = "/fm";
  http::ResponseRecorder w2;
  EXPECT_EQ(preview("/posts", &w2).status, 0);
  EXPECT_EQ(w2.code(), 301);
  EXPECT_EQ(w2.sent_headers().Get("Location"), "posts/");

  std::vector<std::string> runs = tool_.Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The destination is the last argument, so the text after the last '|' is the preview directory.
  // Taken from the first run, it also checks that the second run used the same one.
  std::string dir = runs[0].substr(runs[0].rfind('|') + 1);
  EXPECT_EQ(runs[0], site_ + "|--baseURL|/preview/|--buildDrafts|--destination|" + dir);
  EXPECT_EQ(runs[1], site_ + "|--baseURL|/pre/fm/preview/|--buildDrafts|--destination|" + dir);
  // The preview flags go on a copy of the arguments; otherwise they would pile up with each
  // preview and reach the published build.
  EXPECT_TRUE(hugo_->settings().Args.empty());  // the record's arguments stay as they were
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(dir);
}

TEST_F(HugoTest, ConcurrentPreviewsShareOneDirectoryWhileSettingsChange) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([this] {
      http::ResponseRecorder w;
      http::Request r;
      r.method = "GET";
      r.path = "/";
      EXPECT_TRUE(hugo_->Preview(ctx_, w, r).error.ok());
    });
  }
  // Replaces the settings while the threads build. Each preview must work from a whole copy, since
  // Args may be swapped at any moment.
  for (int i = 0; i < 20; ++i) {
    HugoSettings s = hugo_->settings();
    s.Args = {"-v" + std::to_string(i)};
    hugo_->set_settings(s);
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> runs = tool_.Runs();
  ASSERT_EQ(runs.size(), 6u);
  std::set<std::string> dirs;
  for (const std::string& run : runs) dirs.insert(run.substr(run.rfind('|') + 1));
  EXPECT_EQ(dirs.size(), 1u);
  // Counts what is on disk, not just what the runs name: a second directory made in a race and
  // then dropped would still show up here.
  size_t made = 0;
  for (const auto& e : fs::directory_iterator(tool_.dir() + "/tmp")) {
    (void)e;
    ++made;
  }
  EXPECT_EQ(made, 1u);
}

TEST_F(HugoTest, PreviewBuildFailureServesNothing) {
  tool_.Answer("build failed\n", 1);
  http::ResponseRecorder w;
  http::HandlerResult res = preview("/", &w);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.error.message(), "build failed\n");
  // Status 0 in the recorder means that no answer was written; the failure is in the returned
  // result alone.
  EXPECT_EQ(w.status(), 0);
}

TEST_F(HugoTest, MissingExecutableFailsWithEmptyText) {
  HugoSettings s = hugo_->settings();
  s.Exe = tool_.dir() + "/bin/absent";
  hugo_->set_settings(s);
  http::HandlerResult res = hook("POST", "/a.md", "default");
  EXPECT_EQ(res.status, 500);
  // The error text is the tool's output, and a tool that never started has none.
  EXPECT_EQ(res.error.message(), "");
}

TEST_F(HugoTest, SetupFindsTheToolOnThePath) {
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (tool_.dir() + "/bin").c_str(), 1);
  Status found = hugo_->Setup();
  std::string exe = hugo_->settings().Exe;
  ::setenv("PATH", "/nonexistent", 1);
  // The second Setup must clear the Exe found by the first, or a path that is no longer found
  // would stay in use.
  Status missing = hugo_->Setup();
  std::string none = hugo_->settings().Exe;
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_TRUE(found.ok());
  EXPECT_EQ(exe, tool_.dir() + "/bin/hugo");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(none, "");
}

TEST_F(HugoTest, SettingsAreListedWithLabelsInOrder) {
  std::vector<SettingOption> opts = hugo_->Settings();
  std::vector<std::pair<std::string, std::string>> got;
  for (const SettingOption& o : opts) got.emplace_back(o.Variable, o.Name);
  // The order counts as well as the labels, so the pairs are compared as a list.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Root", "Website Root"},
                     {"Public", "Public Directory"},
                     {"Exe", "Hugo Executable"},
                     {"Args", "Hugo Arguments"},
                     {"CleanPublic", "Clean Public"}}));
  std::string json = hugo_->EncodeSettings();
  // The preview directory is working state of the generator and must not reach the stored record.
  EXPECT_EQ(json.find("previewPath"), std::string::npos);
  EXPECT_EQ(json.rfind("{\"Root\":", 0), 0u) << json;
}

}  // namespace
}  // namespace vantry::staticgen
