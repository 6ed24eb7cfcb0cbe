#include "api/change_request.h"

#include <gtest/gtest.h>

namespace vantry::api {
namespace {

TEST(ParseSettingsChangeTest, LenientKeysFirstValueOnly) {
  Result<SettingsChange> c = ParseSettingsChange(
      R"({"WHAT":"settings","Which":"css","data":{"CSS":"a{}","other":1}} trailing garbage)");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->Which, "css");
  ASSERT_TRUE(c->Data);
  EXPECT_EQ(c->Data->css, "a{}");
  EXPECT_FALSE(c->Data->commands.has_value());
}

TEST(ParseSettingsChangeTest, ExactKeyWinsOverFoldedOne) {
  Result<SettingsChange> c = ParseSettingsChange(
      R"({"what":"settings","which":"css","data":{"Css":"folded","css":"exact"}})");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->Data->css, "exact");
}

TEST(ParseSettingsChangeTest, Failures) {
  struct Case {
    std::string_view body;
    bool wrong_type;  // ErrWrongDataType rather than a reading failure
  };
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"[1,2]", false},
      {R"({"what":"settings","which":"css","data":{"css":5}})", false},
      // The generator's values are a map of field names, nothing else.
      {R"({"what":"settings","which":"staticGen","data":{"staticGen":"x"}})", false},
      {R"({"what":"settings","which":"staticGen","data":{"staticGen":[]}})", false},
      {R"({"what":"user","which":"css","data":{}})", true},
      {R"({"which":"css","data":{}})", true},
      {R"({"what":"settings","which":"css"})", true},
      {R"({"what":"settings","which":"css","data":null})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<SettingsChange> got = ParseSettingsChange(c.body);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code() == ErrWrongDataType, c.wrong_type);
  }
}

TEST(ParseUserChangeTest, DecodesTheAccount) {
  Result<UserChange> c = ParseUserChange(
      R"({"what":"user","which":"partial","data":{"ID":7,"username":"bob","viewMode":"list",)"
      R"("commands":["git"],"rules":[{"regex":false,"allow":false,"path":"/p","regexp":null}]}})");
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->Which, "partial");
  EXPECT_EQ(c->Data->ID, 7);
  EXPECT_EQ(c->Data->Username, "bob");
  EXPECT_EQ(c->Data->ViewMode, "list");
  ASSERT_TRUE(c->Data->Rules.has_value());
  EXPECT_EQ(c->Data->Rules->size(), 1u);
  EXPECT_FALSE(ParseUserChange(R"({"what":"settings","data":{}})").ok());
  EXPECT_FALSE(ParseUserChange(R"({"what":"user","data":{"admin":"yes"}})").ok());
}

}  // namespace
}  // namespace vantry::api
