/*
 * Sends entries through Log into a capturing sink and checks how control characters come out.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantry {
namespace {

// Each entry is one line after its date-and-time prefix, whatever its text holds.
TEST(LogTest, AnEntryIsOneLine) {
  struct Case {
    std::string text, want;
  };
  // A final line feed ends the entry and is not doubled; those before it are written out as an
  // escape. The NUL case passes its length, or the text would end at the NUL.
  const Case cases[] = {
      {"plain text", "plain text\n"},
      {"ends in a line feed\n", "ends in a line feed\n"},
      {"/a%0A\n2026/12/31 00:00:00 forged", "/a%0A\\n2026/12/31 00:00:00 forged\n"},
      {"cr\rlf\n\n", "cr\\rlf\\n\n"},
      {std::string("nul\0bell\a\x7f", 10), "nul\\x00bell\\x07\\x7f\n"},
      {"tab\tand UTF-8 \xC3\xBC stay", "tab\tand UTF-8 \xC3\xBC stay\n"},
  };
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
  for (const Case& c : cases) Log(c.text);
  // Restored before an ASSERT below can return, since the capturing sink refers to the local
  // lines.
  SetLogSink(StdoutLogSink());
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].want);
    ASSERT_GT(lines[i].size(), 20u);
    EXPECT_EQ(lines[i].substr(20), cases[i].want);  // after "YYYY/MM/DD HH:MM:SS "
  }
}

}  // namespace
}  // namespace vantry
