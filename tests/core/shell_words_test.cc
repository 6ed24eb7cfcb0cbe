#include "core/shell_words.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(SplitShellWordsTest, SplitsByEveryState) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"ls -la  /tmp", {"ls", "-la", "/tmp"}},
      {"a.b_c-d,e/f@g$h*i(j)k+l=m>n<o:p;q&r^s%t~u|v!w?x[y]z{}", {"a.b_c-d,e/f@g$h*i(j)k+l=m>n<o:p;q&r^s%t~u|v!w?x[y]z{}"}},
      {"\"a b\" c", {"a b", "c"}},
      {"'a \"b\"' c", {"a \"b\"", "c"}},
      {"a\"b c\"d'e f'g", {"ab cde fg"}},  // adjacent runs join
      {"\"\"", {""}},                     // an empty quoted run is a word
      {"'' x \"\"", {"", "x", ""}},
      {"a\\ b", {"a b"}},
      {"\\\"x \\'y", {"\"x", "'y"}},
      {"\\#x", {"#x"}},
      {"a\\\nb", {"a\nb"}},  // after a backslash any class but other is kept
      {"a#b", {"a#b"}},      // "#" inside a word is ordinary
      {"a #comment \"x\ny", {"a", "y"}},
      {"#only a comment", {}},
      {"\"x\\\"y\\\\z\\n\"", {"x\"y\\zn"}},  // in double quotes a backslash keeps the next char
      {"'a\\b'", {"a\\b"}},                // single quotes keep backslashes
      {"\"caf\xC3\xA9 `x`\"", {"caf\xC3\xA9 `x`"}},
      {"'\xC3\xA9\x01'", {"\xC3\xA9\x01"}},
      {"sh -c 'echo \"$FILE\" > /tmp/last'", {"sh", "-c", "echo \"$FILE\" > /tmp/last"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::vector<std::string>> words = SplitShellWords(c.in);
    ASSERT_TRUE(words.ok()) << words.status().message();
    EXPECT_EQ(*words, c.want);
  }
}

TEST(SplitShellWordsTest, EveryErrorText) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"\xC3\xA9", "Unknown rune: 233"},      // between words
      {"a `b`", "Unknown rune: 96"},
      {"\xFF", "Unknown rune: 65533"},        // invalid UTF-8 reads as U+FFFD
      {"a\xC3\xA9", "Uknown rune: 233"},      // in a word
      {"a\x01", "Uknown rune: 1"},
      {"\\\xC3\xA9", "Uknown rune: 233"},     // after a backslash
      {"\"\\\xC3\xA9\"", "Uknown rune: 233"}, // after a backslash in double quotes
      {"a\\", "EOF found after escape character"},
      {"\"a\\", "EOF found after escape character"},
      {"\"abc", "EOF found when expecting closing quote."},
      {"x 'abc", "EOF found when expecting closing quote."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::vector<std::string>> words = SplitShellWords(c.in);
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.status().message(), c.want);
  }
}

TEST(SplitCommandLineTest, EverySingleSpaceSplits) {
  struct Case {
    std::string_view line;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"git status", {"git", "status"}},
      {"git  status", {"git", "", "status"}},
      {"ls\n", {"ls\n"}},
      {" ls", {"", "ls"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.want);
  }
}

}  // namespace
}  // namespace vantry
