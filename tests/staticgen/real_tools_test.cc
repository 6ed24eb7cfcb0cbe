// The generators against the real Hugo and Jekyll executables on a tiny site made here. Skipped
// when a tool is not installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/context.h"
#include "core/user.h"
#include "core/vantry.h"
#include "http/response_recorder.h"
#include "staticgen/hugo.h"
#include "staticgen/jekyll.h"
#include "staticgen/run_command.h"
#include "testing/temp_dir.h"

namespace vantry::staticgen {
namespace {

namespace fs = std::filesystem;

// Holds a site directory, a separate directory for temporary output and the context passed to the
// generators. Each test writes its own small site, since the two tools expect different layouts.
class RealToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The preview directory is kept for the life of the process: make it where it is cleaned.
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // ctx_ keeps a plain pointer, so vantry_ is declared before it and outlives it.
    ctx_.Vantry = &vantry_;
  }
  // An empty old value stands for "was not set". A TMPDIR that had been set to the empty string
  // therefore comes back unset.
  void TearDown() override {
    if (old_tmpdir_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    }
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel) << text;
  }
  // A file that cannot be opened gives an empty string, so the searches below then fail as
  // ordinary expectations.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the context's user with a new one whose scope is the site. The previews run before
  // this call, with no user set by the test.
  void setUser(bool allow_new) {
    User u;
    u.Scope = dir_;
    u.AllowNew = allow_new;
    ctx_.User = std::make_shared<const User>(u);
  }

  vantry::testing::TempDir site_dir_{"realsite"};
  vantry::testing::TempDir tmp_dir_{"realsite-tmp"};
  const std::string dir_ = site_dir_.path();
  const std::string tmp_ = tmp_dir_.path();
  std::string old_tmpdir_;
  vantry::Vantry vantry_;
  Context ctx_;
};

TEST_F(RealToolTest, HugoPreviewShowsDraftsAndNewContentComesFromTheArchetype) {
  if (!FindProgram("hugo", kToolSearch).ok()) GTEST_SKIP() << "hugo is not installed";
  write("config.toml", "baseURL = 'http://example.org/'\ntitle = 'tiny'\n"
                       "disableKinds = ['taxonomy', 'term', 'RSS', 'sitemap']\n");
  write("archetypes/default.md", "---\ntitle: \"{{ .Name }}\"\ndraft: true\n---\n");
  // Lists every regular page with its title. A draft can therefore show up on the front page only
  // when the build included drafts.
  write("layouts/index.html",
        "{{ range .Site.RegularPages }}<p>{{ .Title }}</p>{{ end }}\n");
  write("layouts/_default/single.html", "<h1>{{ .Title }}</h1>\n");
  write("content/posts/hidden.md", "---\ntitle: Hidden Draft\ndraft: true\n---\nbody\n");
  HugoSettings s;
  s.Root = dir_;
  s.Public = dir_ + "/public";
  s.CleanPublic = true;
  Hugo hugo(s);
  ASSERT_TRUE(hugo.Setup().ok());
  // The path is relative to Root but starts with a slash.
  EXPECT_EQ(hugo.SettingsPath(), "/config.toml");

  http::Request get;
  get.method = "GET";
  get.path = "/";
  http::ResponseRecorder w;
  http::HandlerResult res = hugo.Preview(ctx_, w, get);
  ASSERT_TRUE(res.error.ok()) << res.error.message();
  EXPECT_EQ(w.code(), 200);
  // Hugo leaves pages marked "draft: true" out of a normal build, so finding this title shows that
  // the preview asked for them.
  EXPECT_NE(w.body().find("<p>Hidden Draft</p>"), std::string::npos) << w.body();

  setUser(true);
  ctx_.Router = "resource";
  http::Request post;
  post.method = "POST";
  post.path = "/posts/fresh.md";
  // Names archetypes/default.md. Its template puts .Name into the title, so fresh.md has to come
  // out with the title "fresh".
  post.headers.Set("Archetype", "default");
  http::ResponseRecorder w2;
  res = hugo.Hook(ctx_, w2, post);
  // The status comes back in the result, and Location is read from headers() and not from the sent
  // headers. The request path is relative to the content directory: /posts/fresh.md becomes
  // /files/content/posts/fresh.md.
  ASSERT_EQ(res.status, 201) << res.error.message();
  EXPECT_EQ(w2.headers().Get("Location"), "/files/content/posts/fresh.md");
  EXPECT_NE(read(dir_ + "/content/posts/fresh.md").find("title: \"fresh\""), std::string::npos);

  // This Hugo no longer knows "undraft": publishing a Markdown file answers 500 with its words,
  // and no build runs.
  http::Request put;
  put.method = "PUT";
  put.path = "/content/posts/fresh.md";
  res = hugo.Publish(ctx_, w2, put);
  // Conditional because it depends on the installed Hugo: one that still has the command gives
  // another status, and these checks are passed over.
  if (res.status == 500) {
    EXPECT_NE(res.error.message().find("unknown command \"undraft\""), std::string::npos)
        << res.error.message();
    // This also requires that the preview above left the public directory alone.
    EXPECT_FALSE(fs::exists(dir_ + "/public/index.html"));
  }
  // A file of another type is built without undraft: the public directory appears.
  put.path = "/content/posts/notes.txt";
  // notes.txt is never written; the request only needs a path that does not end like a Markdown
  // file.
  res = hugo.Publish(ctx_, w2, put);
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/public/index.html"));
}

TEST_F(RealToolTest, JekyllPreviewShowsDraftsAndPublishMovesThem) {
  if (!FindProgram("jekyll", kToolSearch).ok()) GTEST_SKIP() << "jekyll is not installed";
  write("_config.yml", "title: tiny\n");
  write("index.html",
        "---\n---\n{% for p in site.posts %}<p>{{ p.title }}</p>{% endfor %}\n");
  // The name already has the date-title form that Jekyll demands in _posts, so the file can be
  // moved unchanged. The date lies in the past because Jekyll skips posts dated in the future by
  // default.
  write("_drafts/2020-01-01-secret.md", "---\ntitle: Secret Draft\n---\nhi\n");
  fs::create_directories(dir_ + "/_posts");
  JekyllSettings s;
  s.Root = dir_;
  s.Public = dir_ + "/_site";
  s.CleanPublic = true;
  Jekyll jekyll(s);
  ASSERT_TRUE(jekyll.Setup().ok());
  // The test sets no Args, so this value was filled in by the generator.
  EXPECT_EQ(jekyll.settings().Args, std::vector<std::string>{"build"});

  http::Request get;
  get.method = "GET";
  get.path = "/";
  http::ResponseRecorder w;
  http::HandlerResult res = jekyll.Preview(ctx_, w, get);
  ASSERT_TRUE(res.error.ok()) << res.error.message();
  EXPECT_NE(w.body().find("<p>Secret Draft</p>"), std::string::npos) << w.body();

  setUser(true);
  http::Request put;
  put.method = "PUT";
  put.path = "/_drafts/2020-01-01-secret.md";
  res = jekyll.Publish(ctx_, w, put);
  ASSERT_EQ(res.status, 0) << res.error.message();
  EXPECT_TRUE(fs::exists(dir_ + "/_posts/2020-01-01-secret.md"));
  // The index lists site.posts only. The title can now appear without drafts being built, because
  // the file has become a post.
  EXPECT_NE(read(dir_ + "/_site/index.html").find("<p>Secret Draft</p>"), std::string::npos);
}

}  // namespace
}  // namespace vantry::staticgen
