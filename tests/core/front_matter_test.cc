/*
 * Tests SplitFrontMatter, which cuts leading YAML, TOML or JSON metadata off a text and returns
 * false when there is no complete block at its start.
 */
#include "core/front_matter.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(SplitFrontMatterTest, Forms) {
  struct Case {
    const char* what;
    std::string_view text;
    bool ok;
    std::string_view front, body;
  };
  // The front part keeps both delimiters but not blanks after the closing one; the body is trimmed
  // at both ends. A JSON block ends where its braces balance, and braces inside strings do not
  // count: in the second JSON case the escaped quote does not end the string, so the brace after
  // it is skipped too.
  const Case cases[] = {
      {"yaml", "---\na: 1\n---\nbody", true, "---\na: 1\n---", "body"},
      {"yaml, spaces after delimiters", "---  \na: 1\n---  \n\n  body\n", true, "---  \na: 1\n---",
       "body"},
      {"yaml, crlf", "---\r\na: 1\r\n---\r\nbody\r\n", true, "---\r\na: 1\r\n---", "body"},
      {"yaml, closed at the end", "---\na: 1\n---", true, "---\na: 1\n---", ""},
      {"toml", "+++\na = 1\n+++\nbody", true, "+++\na = 1\n+++", "body"},
      {"delimiters must match", "---\na = 1\n+++\nbody", false, "", ""},
      {"closing line with text", "---\na: 1\n--- x\nbody", false, "", ""},
      {"closing delimiter longer", "---\na: 1\n----\nbody", false, "", ""},
      {"never closed", "---\na: 1\n", false, "", ""},
      {"nothing but the opening", "---", false, "", ""},
      {"opening line with text", "--- a\nb\n---\n", false, "", ""},
      {"json", "{\"a\": {\"b\": 1}}\n\nbody", true, "{\"a\": {\"b\": 1}}", "body"},
      {"json braces in strings", "{\"a\": \"}\\\"{\"}\nbody", true, "{\"a\": \"}\\\"{\"}", "body"},
      {"json never closed", "{\"a\": 1\nbody", false, "", ""},
      {"no front matter", "body", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sentinel values show that a failed split leaves both outputs alone.
    std::string front = "untouched", body = "untouched";
    EXPECT_EQ(SplitFrontMatter(c.text, &front, &body), c.ok);
    if (c.ok) {
      EXPECT_EQ(front, c.front);
      EXPECT_EQ(body, c.body);
    } else {
      EXPECT_EQ(front, "untouched");
      EXPECT_EQ(body, "untouched");
    }
  }
}

}  // namespace
}  // namespace vantry
