/*
 * Exercises the settings endpoint: reading all settings at once and changing one group per PUT.
 * Changes are checked by status code, in the live values held by v_ or the generator, and in the
 * raw text kept in the store. SetUp puts in known values and signs in an administrator and an
 * ordinary user; as() sends with either token, and stored() reads back what was saved.
 * FakeSettings and FakeGenerator supply a generator with known fields.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "api/http_fixture.h"
#include "core/json.h"
#include "core/staticgen.h"

namespace vantry::api {
namespace {

struct FakeSettings {
  std::string Root = "/site";
  std::vector<std::string> Args;
  bool CleanPublic = true;

  // The tuple's order is the order of the fields in the answer and in the stored JSON. The first
  // name appears as "variable" and is the key in a change; the last text is the label, sent as
  // "name".
  static constexpr auto JsonFields() {
    return std::tuple{
        json::MakeField("Root", "", &FakeSettings::Root, json::kNoFlags, "Website Root"),
        json::MakeField("Args", "", &FakeSettings::Args, json::kNoFlags, "Arguments"),
        json::MakeField("CleanPublic", "", &FakeSettings::CleanPublic, json::kNoFlags,
                        "Clean Public")};
  }
};

// The settings handling under test comes from StaticGenSettings; the overrides here only return
// fixed or empty results.
class FakeGenerator : public StaticGenSettings<FakeSettings> {
 public:
  HandlerResult Hook(Context&, ResponseWriter&, Request&) override { return {}; }
  // Becomes part of the store key, "staticgen_fake", so changing it means changing the stored()
  // checks.
  std::string Name() const override { return "fake"; }
  HandlerResult Preview(Context&, ResponseWriter&, Request&) override { return {}; }
  HandlerResult Publish(Context&, ResponseWriter&, Request&) override { return {}; }
  std::string SettingsPath() const override { return "/config.toml"; }
  Status Setup() override { return {}; }
};

class SettingsTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    v_->SetCommands({{"after_save", {}}, {"before_save", {"echo x"}}});
    v_->SetCSS("body{}");
    addUser("admin", "pw", true);
    addUser("bob", "pw");
    admin_ = signIn("admin", "pw");
    bob_ = signIn("bob", "pw");
  }

  // The body comes before the path, so a request for another path without a body has to pass an
  // empty string first.
  Answer as(const std::string& token, std::string method, std::string body = "",
            std::string path = "/") {
    return send(std::move(method), "/api/settings" + path, {{"Authorization", "Bearer " + token}},
                std::move(body));
  }

  std::string stored(const std::string& name) {
    Result<std::string> raw = store_->Config->GetRaw(name);
    return raw.ok() ? *raw : "<none>";
  }

  std::string admin_, bob_;
};

TEST_F(SettingsTest, ReadWithAndWithoutGenerator) {
  Answer a = as(admin_, "GET");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(
      a.body,
      R"({"css":"body{}","commands":{"after_save":[],"before_save":["echo x"]},"staticGen":[]})");
  v_->StaticGen = std::make_shared<FakeGenerator>();
  a = as(admin_, "GET");
  EXPECT_NE(a.body.find(R"("staticGen":[{"variable":"Root","name":"Website Root","value":"/site"},)"
                        R"({"variable":"Args","name":"Arguments","value":[]},)"
                        R"({"variable":"CleanPublic","name":"Clean Public","value":true}])"),
            std::string::npos)
      << a.body;
  // Only the root path of the endpoint exists, and there a method other than the supported ones
  // gives 405 instead of 404.
  EXPECT_EQ(as(admin_, "GET", "", "/x").code, 404);
  EXPECT_EQ(as(admin_, "POST").code, 405);
}

TEST_F(SettingsTest, OnlyAdministrators) {
  EXPECT_EQ(as(bob_, "GET").code, 403);
  // A body that is not JSON still gives 403, so permission is decided before the body is parsed.
  EXPECT_EQ(as(bob_, "PUT", "not json at all").code, 403);
  EXPECT_EQ(as(bob_, "PUT", R"({"what":"settings","which":"css","data":{"css":"x"}})").code, 403);
  EXPECT_EQ(v_->css(), "body{}");
}

TEST_F(SettingsTest, ChangesAreStoredAndTakeEffect) {
  // An empty stylesheet is a real value, not a missing one: it replaces "body{}" and is stored.
  EXPECT_EQ(as(admin_, "PUT", R"({"what":"settings","which":"css","data":{"css":""}})").code, 200);
  EXPECT_EQ(v_->css(), "");
  EXPECT_EQ(stored("css"), "\"\"");

  // Data without a "commands" entry clears the commands set in SetUp; it does not leave them as
  // they were.
  EXPECT_EQ(as(admin_, "PUT", R"({"what":"settings","which":"commands","data":{}})").code, 200);
  EXPECT_TRUE(v_->commands()->empty());
  EXPECT_EQ(stored("commands"), "{}");
  // Key names are matched without regard to case, as "What" and "WHICH" show.
  EXPECT_EQ(
      as(admin_, "PUT",
         R"({"What":"settings","WHICH":"commands","data":{"commands":{"after_save":["a b"]}}})")
          .code,
      200);
  EXPECT_EQ(v_->commands()->at("after_save"), std::vector<std::string>{"a b"});

  struct Case {
    std::string body;
    int want;
  };
  // A malformed request gives 400 and an unknown group 405. The last two rows show the order of
  // the checks: with no generator attached, a map gets as far as the 500, but a string is refused
  // with 400 before the generator matters.
  const Case cases[] = {
      {"", 400},
      {"[]", 400},
      {R"({"what":"user","which":"css","data":{}})", 400},
      {R"({"what":"settings","which":"css"})", 400},
      {R"({"what":"settings","which":"css","data":{"css":1}})", 400},
      {R"({"what":"settings","which":"theme","data":{}})", 405},
      {R"({"what":"settings","which":"staticGen","data":{"staticGen":{}}})", 500},  // none attached
      {R"({"what":"settings","which":"staticGen","data":{"staticGen":"x"}})", 400},  // not a map
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(as(admin_, "PUT", c.body).code, c.want);
  }
}

TEST_F(SettingsTest, GeneratorFieldsByName) {
  auto gen = std::make_shared<FakeGenerator>();
  v_->StaticGen = gen;
  FakeSettings s = gen->settings();
  // Two arguments to begin with show that the change below replaces the list instead of adding to
  // it.
  s.Args = {"build", "--drafts"};
  gen->set_settings(s);

  // Field names ignore case too, null leaves Root as it was, and an unknown name is skipped
  // without an error.
  EXPECT_EQ(as(admin_, "PUT",
               R"({"what":"settings","which":"staticGen","data":{"staticGen":{"cleanpublic":false,)"
               R"("Args":["build"],"Root":null,"Unknown":5}}})")
                .code,
            200);
  EXPECT_FALSE(gen->settings().CleanPublic);
  EXPECT_EQ(gen->settings().Args, std::vector<std::string>{"build"});
  EXPECT_EQ(gen->settings().Root, "/site");
  EXPECT_EQ(stored("staticgen_fake"), R"({"Root":"/site","Args":["build"],"CleanPublic":false})");

  EXPECT_EQ(
      as(admin_, "PUT",
         R"({"what":"settings","which":"staticGen","data":{"staticGen":{"CleanPublic":"yes"}}})")
          .code,
      500);
  // A value of the wrong type changes neither the live settings nor the stored text.
  EXPECT_FALSE(gen->settings().CleanPublic);
  EXPECT_EQ(stored("staticgen_fake"), R"({"Root":"/site","Args":["build"],"CleanPublic":false})");
}

}  // namespace
}  // namespace vantry::api
