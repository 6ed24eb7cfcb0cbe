#include "staticgen/jekyll.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

// A file that cannot be opened gives an empty string, so compare with text that is not empty.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class JekyllTest : public ::testing::Test {
 protected:
  JekyllTest() : tool_("jekyll") {
    site_ = tool_.site();
    JekyllSettings s;
    s.Root = site_;
    s.Public = site_ + "/_site";
    s.Exe = tool_.exe();
    // Set by hand because the fixture does not call Setup, which would otherwise put "build" in
    // front.
    s.Args = {"build"};
    s.CleanPublic = true;
    jekyll_ = std::make_unique<Jekyll>(s);
    user_.Scope = site_;
    ctx_.Vantry = &vantry_;
  }

  http::HandlerResult publish(const std::string& path) {
    ctx_.User = std::make_shared<const User>(user_);
    http::Request r;
    r.method = "PUT";
    r.path = path;
    return jekyll_->Publish(ctx_, w_, r);
  }

  StandIn tool_;
  std::string site_;
  std::unique_ptr<Jekyll> jekyll_;
  vantry::Vantry vantry_;
  User user_;
  Context ctx_;
  http::ResponseRecorder w_;
};

TEST_F(JekyllTest, FixedSettingsPathAndNoHook) {
  EXPECT_EQ(jekyll_->SettingsPath(), "/_config.yml");
  EXPECT_EQ(jekyll_->Name(), "jekyll");
  // Method, router and header are those that Hugo's hook acts on; here the request is still left
  // alone and no tool runs.
  http::Request r;
  r.method = "POST";
  r.path = "/a.md";
  r.headers.Set("Archetype", "default");
  ctx_.Router = "resource";
  http::HandlerResult res = jekyll_->Hook(ctx_, w_, r);
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.error.ok());
  EXPECT_TRUE(tool_.Runs().empty());
}

TEST_F(JekyllTest, SetupMakesArgumentsBeginWithBuild) {
  struct Case {
    std::vector<std::string> args, want;
  };
  // Just the first argument is looked at. "build" further back does not count, so {"-q", "build"}
  // gets another one in front, while a list that already begins with it stays unchanged.
  const Case cases[] = {
      {{}, {"build"}},
      {{"--verbose"}, {"build", "--verbose"}},
      {{"build", "-q", "build"}, {"build", "-q", "build"}},
      {{"-q", "build"}, {"build", "-q", "build"}},
  };
  std::string old = getenv("PATH") ? getenv("PATH") : "";
  ::setenv("PATH", (tool_.dir() + "/bin").c_str(), 1);
  for (const Case& c : cases) {
    JekyllSettings s = jekyll_->settings();
    s.Args = c.args;
    // Emptied so that the path checked below must come from this Setup and not from the previous
    // case.
    s.Exe.clear();
    jekyll_->set_settings(s);
    EXPECT_TRUE(jekyll_->Setup().ok());
    EXPECT_EQ(jekyll_->settings().Args, c.want);
    EXPECT_EQ(jekyll_->settings().Exe, tool_.dir() + "/bin/jekyll");
  }
  // Not found: the error, an empty Exe, and the arguments left alone.
  ::setenv("PATH", "/nonexistent", 1);
  JekyllSettings s = jekyll_->settings();
  s.Args = {"--verbose"};
  jekyll_->set_settings(s);
  // Exe still holds the path found in the loop, so the empty value below shows that a failed
  // lookup clears it.
  Status st = jekyll_->Setup();
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(jekyll_->settings().Exe, "");
  EXPECT_EQ(jekyll_->settings().Args, std::vector<std::string>{"--verbose"});
}

TEST_F(JekyllTest, PublishMovesTheDraftThenBuilds) {
  fs::create_directories(site_ + "/_drafts");
  // The target directory has to exist, because the move does not create it. The old post in it
  // checks that publishing replaces a file of the same name.
  fs::create_directories(site_ + "/_posts");
  fs::create_directories(site_ + "/_site/old");
  std::ofstream(site_ + "/_drafts/post.md") << "new text";
  std::ofstream(site_ + "/_posts/post.md") << "old text";
  http::HandlerResult res = publish("/_drafts/post.md");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(res.error.ok()) << res.error.message();
  EXPECT_FALSE(fs::exists(site_ + "/_drafts/post.md"));
  EXPECT_EQ(read(site_ + "/_posts/post.md"), "new text");  // replaced
  EXPECT_FALSE(fs::exists(site_ + "/_site"));
  // A single run: the draft is moved without the tool's help.
  EXPECT_EQ(tool_.Runs(), std::vector<std::string>{site_ + "|build"});
}

TEST_F(JekyllTest, PublishOutsideDraftsOnlyBuilds) {
  std::ofstream(site_ + "/about.md") << "x";
  JekyllSettings s = jekyll_->settings();
  // The Hugo rule would hold the build back for these arguments, as no "false" follows --watch.
  s.Args = {"build", "--watch"};  // no watch rule here
  jekyll_->set_settings(s);
  EXPECT_EQ(publish("/about.md").status, 0);
  EXPECT_TRUE(fs::exists(site_ + "/about.md"));
  EXPECT_EQ(tool_.Runs(), std::vector<std::string>{site_ + "|build|--watch"});
}

TEST_F(JekyllTest, FirstDraftsOfTheWholeRealPathIsReplaced) {
  // The replacement works on the whole real path, not on the request path. In
  // .../my_drafts_site/_drafts/p.md the first "_drafts" lies inside the site's name, so the target
  // becomes .../my_posts_site/_drafts/p.md.
  fs::create_directories(site_ + "/my_drafts_site/_drafts");
  std::ofstream(site_ + "/my_drafts_site/_drafts/p.md") << "x";
  user_.Scope = site_ + "/my_drafts_site";
  http::HandlerResult res = publish("/_drafts/p.md");
  EXPECT_EQ(res.status, 500);  // aims at my_posts_site, which does not exist
  EXPECT_NE(res.error.message().find("rename"), std::string::npos);
  // A failed move leaves the draft where it was and stops before the build.
  EXPECT_TRUE(fs::exists(site_ + "/my_drafts_site/_drafts/p.md"));
  EXPECT_TRUE(tool_.Runs().empty());
}

TEST_F(JekyllTest, PreviewUsesJekyllsFlags) {
  http::Request r;
  r.method = "GET";
  r.path = "/";
  http::ResponseRecorder w;
  http::HandlerResult res = jekyll_->Preview(ctx_, w, r);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(w.body(), "<h1>site</h1>\n");
  std::vector<std::string> runs = tool_.Runs();
  ASSERT_EQ(runs.size(), 1u);
  std::string dir = runs[0].substr(runs[0].rfind('|') + 1);
  // Jekyll spells its flags --baseurl and --drafts, where Hugo has --baseURL and --buildDrafts.
  // They follow the configured arguments, so "build" stays first.
  EXPECT_EQ(runs[0], site_ + "|build|--baseurl|/preview/|--drafts|--destination|" + dir);
  fs::remove_all(dir);
}

TEST_F(JekyllTest, SettingsLabels) {
  std::vector<std::string> labels;
  for (const SettingOption& o : jekyll_->Settings()) labels.push_back(o.Name);
  // Two labels are shorter than in the Hugo list: "Executable" and "Arguments" do not carry the
  // tool's name.
  EXPECT_EQ(labels, (std::vector<std::string>{"Website Root", "Public Directory", "Executable",
                                              "Arguments", "Clean Public"}));
}

}  // namespace
}  // namespace vantry::staticgen
