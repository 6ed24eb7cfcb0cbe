#include "base/strings.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(TrimTest, RemovesOnlyTheSetAtBothEnds) {
  struct Case {
    std::string_view in, set, want;
  };
  const Case cases[] = {
      {"", " \t", ""},
      {" \t ", " \t", ""},
      {" a b\t", " \t", "a b"},
      {"\na\n", " \t", "\na\n"},  // a header list's blanks are spaces and tabs only
      {"\v\f a \r\n", kASCIISpace, "a"},
      {"\xc2\xa0x\xc2\xa0", kASCIISpace, "\xc2\xa0x\xc2\xa0"},  // no byte of UTF-8 is space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Trim(c.in, c.set), c.want);
  }
  EXPECT_EQ(TrimSpace(" \tx y\n"), "x y");
}

TEST(EqualFoldTest, FoldsASCIILettersOnly) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"abc", "abcd", false},
      {"[", "{", false},  // 0x5b and 0x7b are no letters
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: UTF-8 stays as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualFold(c.a, c.b), c.want);
  }
  EXPECT_EQ(ToLower("README.Md\xc3\x84"), "readme.md\xc3\x84");
  EXPECT_EQ(ToLower('@'), '@');
}

}  // namespace
}  // namespace vantry
