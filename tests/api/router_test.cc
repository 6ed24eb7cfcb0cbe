/*
 * Checks how a request path is split, cleaned and matched, and then where whole requests end up.
 * The first tests call the URL functions directly with tables; the others send requests through
 * HttpTest and look at status, body, headers and log. FakeGen plays the site generator and gives
 * fixed answers, which makes the calls into it visible. Base URL, generator and page settings are
 * changed on the fixture's v_, so they affect the later requests of the same test.
 */
#include <gtest/gtest.h>

#include "api/api.h"
#include "api/http_fixture.h"
#include "core/context.h"
#include "core/staticgen.h"

namespace vantry::api {
namespace {

TEST(RouterFunctionsTest, SplitURL) {
  struct Case {
    std::string_view in, word, rest;
  };
  // One leading slash is dropped, and the word ends at the next slash, which stays in the rest.
  // Without that second slash there is no word: "/users" gives an empty word and "users" as the
  // rest, while "/users/" gives "users" and "/". In "//x" the second slash ends an empty word at
  // once.
  const Case cases[] = {
      {"", "", ""},
      {"/resource/a/b", "resource", "/a/b"},
      {"/users/", "users", "/"},
      {"/users", "", "users"},
      {"/", "", ""},
      {"resource/x", "resource", "/x"},
      {"//x", "", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto [word, rest] = splitURL(c.in);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(rest, c.rest);
  }
}

TEST(RouterFunctionsTest, SanitizeURLKeepsAMeaningfulTrailingSlash) {
  struct Case {
    std::string_view in, want;
  };
  // Elements are resolved from left to right: in "/a//b/../c/" the empty element vanishes, ".."
  // removes b, and c keeps its closing slash, giving "/a/c/". A ".." at the root has no effect,
  // and the result starts with a slash even for empty input.
  const Case cases[] = {
      {"/a//b/../c/", "/a/c/"},
      {"", "/"},
      {"/", "/"},
      {"/..", "/"},
      {"x", "/x"},
      {"/a/../b/", "/b/"},
      {"/../../etc", "/etc"},
      {"/a/./b", "/a/b"},
      {"//", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitizeURL(c.in), c.want);
  }
  // The match ignores case and is a plain prefix test with no element boundary, so "/staticx"
  // counts as well.
  EXPECT_TRUE(matchURL("/STATIC/x", "/static"));
  EXPECT_TRUE(matchURL("/staticx", "/static"));
  EXPECT_FALSE(matchURL("/stat", "/static"));
}

using RouterTest = HttpTest;

TEST_F(RouterTest, RoutingTable) {
  struct Case {
    std::string method, path;
    int code;
    // Only this much of the body is compared; an empty string accepts any body.
    std::string body_start;
  };
  // These requests carry no token. The page shell is the fallback, whatever the method, as DELETE
  // on "/login" shows. "/sw.js" must match in exact case, whereas the static and api prefixes do
  // not. Static files answer 501 to HEAD and POST even where GET would give 404. With no generator
  // attached, "/preview/" falls through to the shell, and the api paths stop at 403.
  const Case cases[] = {
      {"GET", "/", 200, "<meta name=\"base\""},
      {"GET", "/files/notes/", 200, "<meta name=\"base\""},
      {"DELETE", "/login", 200, "<meta name=\"base\""},
      {"POST", "/sw.js", 200, "self.x = 1;"},
      {"GET", "/SW.JS", 200, "<meta name=\"base\""},
      {"HEAD", "/static/img/icons/favicon.ico", 501, "Not Implemented\n"},
      {"POST", "/STATIC/x", 501, "Not Implemented\n"},
      {"GET", "/Static/img/icons/favicon.ico", 404, "404 page not found\n"},
      {"GET", "/static/manifest.json", 200, "{\"start_url\": \"/\"}"},
      {"GET", "/static/manifest.json/", 301, ""},
      {"GET", "/preview/index.html", 200, "<meta name=\"base\""},
      {"GET", "/share", 200, "<meta name=\"base\""},
      {"GET", "/api/resource/", 403, "Forbidden\n"},
      {"GET", "/API/resource/", 403, "Forbidden\n"},
      {"GET", "/api/auth/get/", 403, "Forbidden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Answer a = send(c.method, c.path);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.body.substr(0, c.body_start.size()), c.body_start);
  }
  Answer shell = send("GET", "/anything");
  EXPECT_EQ(shell.headers.Get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(shell.headers.Get("x-content-type-options"), "nosniff");
  EXPECT_EQ(shell.headers.Get("X-XSS-Protection"), "1; mode=block");
  EXPECT_EQ(shell.headers.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(send("GET", "/sw.js").headers.Get("Content-Type"),
            "application/javascript; charset=utf-8");
  EXPECT_EQ(send("GET", "/static/manifest.json").headers.Get("Content-Type"),
            "application/json; charset=utf-8");
  // The target is relative: from "/static/manifest.json/" the ".." leads back to "/static/", so
  // the redirect holds under any base URL.
  EXPECT_EQ(send("GET", "/static/manifest.json/").headers.Get("Location"), "../manifest.json");
}

TEST_F(RouterTest, BaseURLIsAPlainPrefix) {
  v_->SetBaseURL("/fm");
  // Without the "/fm" base even an api path is a plain 404, not the page shell or a 403.
  Answer missing = send("GET", "/api/x");
  EXPECT_EQ(missing.code, 404);
  EXPECT_EQ(missing.body, "Not Found\n");
  ASSERT_FALSE(log_.empty());
  EXPECT_TRUE(log_.back().ends_with(" /api/x: 404 Not Found\n")) << log_.back();
  EXPECT_EQ(send("GET", "/fm/static/manifest.json").body, "{\"start_url\": \"/fm/\"}");
  // "/fmx" loses "/fm" and becomes "x": the page shell.
  EXPECT_EQ(send("GET", "/fmx").code, 200);
  // The prefix goes in front of the base in the links of the page, but requests still arrive under
  // "/fm" alone.
  v_->SetPrefixURL("/drive");
  EXPECT_NE(send("GET", "/fm/").body.find("src=\"/drive/fm/static/js/app.js\""), std::string::npos);
}

TEST_F(RouterTest, FailuresAreLoggedWithTheRoutedPath) {
  const std::string token = signIn(addUser("ann", "pw").Username, "pw");
  // Drops what signing in may have logged, so that entries 0 and 1 belong to the request below.
  log_.clear();
  // The token is accepted after "Bearer " here and bare in the requests further down.
  Answer a = send("GET", "/api/resource/a.txt", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "Not Found\n");
  ASSERT_EQ(log_.size(), 2u);
  // The log shows the path as the handler gets it, with "/api/resource" already taken off.
  EXPECT_TRUE(log_[0].ends_with(" /a.txt: 404 Not Found\n")) << log_[0];
  EXPECT_NE(log_[1].find("a.txt"), std::string::npos);  // the error follows the status line

  // No router word, an unknown word: 404 after authentication.
  EXPECT_EQ(send("GET", "/api/users", {{"Authorization", token}}).code, 404);
  EXPECT_EQ(send("GET", "/api/nothing/x", {{"Authorization", token}}).code, 404);
}

// A generator that records what it sees.
class FakeGen final : public StaticGen {
 public:
  // Notes the path before answering, so a test can see what arrived. A code of 0 lets the resource
  // request carry on, as the settings test shows with its listing of config.toml. For one path it
  // sets a header and returns 201 without writing a body.
  HandlerResult Hook(Context&, ResponseWriter& w, Request& r) override {
    hooked = r.path;
    if (r.path == "/content/new.md") {
      w.headers().Set("Location", "/files/content/new.md");
      return {201, {}};
    }
    return {0, {}};
  }
  std::string Name() const override { return "hugo"; }
  // Echoes the path it is handed, which shows how much of the URL was cut off before the call.
  HandlerResult Preview(Context&, ResponseWriter& w, Request& r) override {
    (void)w.Write("preview of " + r.path);
    return {0, {}};
  }
  HandlerResult Publish(Context&, ResponseWriter&, Request&) override { return {0, {}}; }
  std::string SettingsPath() const override { return "/config.toml"; }
  Status Setup() override { return {}; }
  std::string EncodeSettings() const override { return "{}"; }
  Status DecodeSettings(const boost::json::value&) override { return {}; }
  Status SetSettings(const boost::json::object&) override { return {}; }
  std::vector<SettingOption> Settings() const override { return {}; }

  std::string hooked;
};

TEST_F(RouterTest, SiteGeneratorHooksPreviewAndSettingsPath) {
  auto gen = std::make_shared<FakeGen>();
  v_->StaticGen = gen;
  const std::string token = signIn(addUser("ann", "pw").Username, "pw");
  // The file has to exist under the name SettingsPath() gives, or the settings request would have
  // nothing to describe.
  writeFile("config.toml", "title = 'x'\n");

  Answer settings = send("GET", "/api/resource/settings", {{"Authorization", token}});
  // The hook sees "/config.toml", not "/settings": the path is replaced before the generator is
  // asked.
  EXPECT_EQ(gen->hooked, "/config.toml");
  EXPECT_EQ(settings.code, 200);
  EXPECT_NE(settings.body.find("\"name\":\"config.toml\""), std::string::npos);

  // A 201 that nobody wrote reaches the client as 200, with the handler's headers.
  Answer created = send("POST", "/api/resource/content/new.md", {{"Authorization", token}});
  EXPECT_EQ(created.code, 200);
  EXPECT_EQ(created.headers.Get("Location"), "/files/content/new.md");

  // Only the text "/preview" is removed, so "/previewx/a" leaves "x/a" with no leading slash.
  EXPECT_EQ(send("GET", "/previewx/a").body, "preview of x/a");
  EXPECT_NE(send("GET", "/").body.find("<meta name=\"staticgen\" content=\"hugo\">"),
            std::string::npos);
  v_->StaticGen = nullptr;
}

TEST_F(RouterTest, PageShellData) {
  struct Case {
    bool no_auth;
    std::string key, secret;
    std::vector<std::string> want, not_want;
  };
  // The reCAPTCHA script needs both key and secret: with the key alone, the meta tag is filled but
  // no script is loaded. The last row also checks that the secret itself stays out of the page.
  const Case cases[] = {
      {false,
       "",
       "",
       {"content=\"false\"", "<meta name=\"recaptcha\" content=\"\">", "content=\"1.3.12\"",
        "<meta name=\"staticgen\" content=\"\">"},
       {"recaptcha/api.js"}},
      {true,
       "site",
       "",
       {"content=\"true\"", "<meta name=\"recaptcha\" content=\"site\">"},
       {"recaptcha/api.js"}},
      {false, "site", "secret", {"recaptcha/api.js?render=explicit"}, {"secret"}},
  };
  for (const Case& c : cases) {
    // All three fields are set in each round, since values from the previous row would otherwise
    // remain.
    v_->NoAuth = c.no_auth;
    v_->ReCaptchaKey = c.key;
    v_->ReCaptchaSecret = c.secret;
    const std::string body = send("GET", "/").body;
    for (const std::string& w : c.want)
      EXPECT_NE(body.find(w), std::string::npos) << w << "\n" << body;
    for (const std::string& w : c.not_want)
      EXPECT_EQ(body.find(w), std::string::npos) << w << "\n" << body;
  }
  // The stylesheet reaches the page variable as a string that cannot end the script.
  v_->SetCSS("a{content:\"</script>\"}\n");
  EXPECT_NE(
      send("GET", "/")
          .body.find(
              "window.CSS = \"a{content:\\u0022\\u003c\\/script\\u003e\\u0022}\\n\";</script>"),
      std::string::npos);
}

}  // namespace
}  // namespace vantry::api
