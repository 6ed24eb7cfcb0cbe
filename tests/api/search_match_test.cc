/*
 * Tests search in three stages: parsing the query text into options, matching a single path
 * against them, and walking a directory tree that hands its matches to a receiver. The first two
 * are tables and need no files. SearchWalkTest builds a real tree in a temporary directory, and
 * its run() joins the stages and collects pairs of directory flag and path relative to the root.
 * Parsing uses fakeMediaType throughout, which keeps results independent of the machine's own
 * media types.
 */
#include "api/search_match.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fileutils/deep_tree.h"
#include "fileutils/protected_file.h"
#include "testing/temp_dir.h"
#include "testing/test_tree.h"

namespace vantry::api {
namespace {

namespace fs = std::filesystem;

using vantry::testing::DeepTree;
using vantry::testing::DescriptorLimit;
using vantry::testing::kDeepLevels;
using vantry::testing::kSmallStack;
using vantry::testing::RunOnStack;

// The extension includes its dot and is compared in exact case. An unknown one gives an empty
// string, so it belongs to no media family.
std::string fakeMediaType(std::string_view ext) {
  if (ext == ".jpg" || ext == ".png") return "image/jpeg";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".mp4") return "video/mp4";
  return "";
}

TEST(ParseSearchTest, ReadsCaseTypesAndTerms) {
  struct Case {
    std::string_view text;
    bool insensitive;
    size_t conditions;
    std::vector<std::string> terms;
  };
  // Case and type words are taken out of the text and the rest becomes terms; quotes keep a space
  // inside one term. Ignoring case lower-cases the terms, so "Report" is kept as "report". Three
  // pdf conditions shrink to two because "pdf" and "PDF" are different extensions, while "audio"
  // and "music" are the same condition. "a b a  a" splits into a, b, a, an empty term and a, which
  // leaves three.
  const Case cases[] = {
      {"report", false, 0, {"report"}},
      {"case:insensitive Report", true, 0, {"report"}},
      {"case:sensitive Report", false, 0, {"Report"}},
      {"\"annual report\"", false, 0, {"annual report"}},
      {"annual report", false, 0, {"annual", "report"}},
      {"a  b", false, 0, {"a", "", "b"}},  // two spaces: an empty term matches everything
      {"type:image holiday", false, 1, {"holiday"}},
      // Any one condition or term is enough: a repeated one is kept once, whatever its spelling.
      {"type:pdf type:pdf type:PDF", false, 2, {}},
      {"type:audio type:music", false, 1, {}},
      {"a b a  a", false, 0, {"a", "b", ""}},
      {"type: x", false, 0, {"type:", "x"}},  // no word after the colon: plain text
      {"\"", false, 0, {""}},
      {"case:insensitive", true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SearchOptions o = ParseSearch(c.text, fakeMediaType);
    EXPECT_EQ(o.CaseInsensitive, c.insensitive);
    EXPECT_EQ(o.Conditions.size(), c.conditions);
    EXPECT_EQ(o.Terms, c.terms);
  }
}

TEST(SearchMatchesTest, ConditionsAndTerms) {
  struct Case {
    std::string_view text;
    std::string_view path;
    bool want;
  };
  // Where a query has both types and terms, one of each must match: "work/a.png" is an image but
  // lacks "holiday". Among several terms one is enough, so "report.txt" satisfies "annual report".
  // Terms are sought in the whole path, directories included, whereas a type looks at the
  // extension of the last element.
  const Case cases[] = {
      {"report", "docs/annual-report.txt", true},
      {"Report", "docs/annual-report.txt", false},
      {"case:insensitive Report", "REPORT.md", true},
      {"type:image", "pics/a.jpg", true},
      {"type:image", "pics/a.txt", false},
      {"type:image", "pics/noext", false},
      {"type:music", "song.mp3", true},
      {"type:audio", "song.mp3", true},
      {"type:video", "clip.mp4", true},
      {"type:image holiday", "holiday/a.png", true},
      {"type:image holiday", "work/a.png", false},
      {"type:pdf", "a.pdf", true},
      {"type:pdf", "a.PDF", false},
      {"type:PDF", "a.PDF", true},
      {"case:insensitive type:PDF", "a.PDF", false},  // compared with the lower-cased text
      {"case:insensitive type:pdf", "REPORT.PDF", true},
      {"type:gz", "a.tar.gz", true},
      {"type:gz", "a.gz/b", false},  // only the last element counts
      {"\"annual report\"", "annual report.txt", true},
      {"\"annual report\"", "annual-report.txt", false},
      {"annual report", "report.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.path));
    EXPECT_EQ(SearchMatches(ParseSearch(c.text, fakeMediaType), c.path), c.want);
  }
}

class SearchWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating "docs/reports" also creates "docs", which the files below need.
    for (const char* d : {"docs/reports", "private", "zeta"})
      fs::create_directories(root_ + "/" + d);
    for (const char* f :
         {"docs/annual-report.txt", "docs/B.txt", "private/notes.txt", "REPORT.md"}) {
      std::ofstream(root_ + "/" + f) << "x";
    }
    // If the walk followed this link, the contents of docs would turn up a second time under zeta.
    fs::create_symlink(root_ + "/docs", root_ + "/zeta/link");
  }
  // Passing nullptr for allowed means no rule hides anything. The receiver returns true so that
  // the walk runs to its end.
  std::vector<std::pair<bool, std::string>> run(const std::string& text,
                                                std::function<bool(const std::string&)> allowed) {
    std::vector<std::pair<bool, std::string>> got;
    SearchWalk(root_, "/", ParseSearch(text, fakeMediaType), allowed,
               [&](bool dir, const std::string& path) {
                 got.emplace_back(dir, path);
                 return true;
               });
    return got;
  }

  // Must stay ahead of root_: members are initialised in declaration order, and root_ takes its
  // path from this one.
  vantry::testing::TempDir tmp_{"vantry-search-test"};
  const std::string root_ = tmp_.path();
};

TEST_F(SearchWalkTest, EverythingInWalkOrderRootFirstLinksNotFollowed) {
  // A directory comes before its contents, and names sort by byte value, so upper-case "REPORT.md"
  // precedes "docs" and "B.txt" precedes "annual-report.txt". The root itself has an empty path.
  // The link appears as a file although it points to a directory.
  const std::vector<std::pair<bool, std::string>> want = {
      {true, ""},
      {false, "REPORT.md"},
      {true, "docs"},
      {false, "docs/B.txt"},
      {false, "docs/annual-report.txt"},
      {true, "docs/reports"},
      {true, "private"},
      {false, "private/notes.txt"},
      {true, "zeta"},
      {false, "zeta/link"},
  };
  EXPECT_EQ(run("case:insensitive", nullptr), want);
}

TEST_F(SearchWalkTest, RulesHideEntriesButNotTheWalkBelowThem) {
  // The rule is given paths with a leading slash. It hides everything starting with "/private",
  // but of docs only the directory itself.
  auto allowed = [](const std::string& v) { return v.rfind("/private", 0) != 0 && v != "/docs"; };
  // REPORT.md is absent because this query is case-sensitive, not because of the rule.
  const std::vector<std::pair<bool, std::string>> want = {
      {false, "docs/annual-report.txt"},
      {true, "docs/reports"},
  };
  EXPECT_EQ(run("report", allowed), want);
  const std::vector<std::pair<bool, std::string>> notes = {};
  EXPECT_EQ(run("notes", allowed), notes);
}

TEST_F(SearchWalkTest, LeavesOutTheServersFilesAndLinksToThem) {
  const std::string db = root_ + "/docs/vantry.db";
  std::ofstream(db) << "the signing key";
  // A hard link is a second name for the same file, so comparing paths would not recognise it; the
  // symbolic link below covers the other way to reach it.
  ASSERT_EQ(::link(db.c_str(), (root_ + "/private/hard").c_str()), 0);
  fs::create_symlink(db, root_ + "/zeta/soft");
  // Has to live until after run(), since the file counts as protected only while this object
  // exists.
  const vantry::testing::ProtectedFile guard(db);
  // The database and both links to it are gone, but "zeta/link" remains: a link is left out for
  // what it points to, not for being one.
  const std::vector<std::pair<bool, std::string>> want = {
      {false, "REPORT.md"}, {false, "docs/B.txt"}, {false, "docs/annual-report.txt"},
      {false, "private/notes.txt"}, {false, "zeta/link"}};
  std::vector<std::pair<bool, std::string>> files;
  for (const auto& entry : run("case:insensitive", nullptr)) {
    if (!entry.first) files.push_back(entry);
  }
  EXPECT_EQ(files, want);
}

TEST_F(SearchWalkTest, StopsWhenTheReceiverFails) {
  int calls = 0;
  // An empty query matches everything, so the root is the first entry reported, and false from the
  // receiver must end the walk there.
  SearchWalk(root_, "/", ParseSearch("", fakeMediaType), nullptr, [&](bool, const std::string&) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
}

TEST_F(SearchWalkTest, FindsWhatLiesDeeperThanAPathCanName) {
  DeepTree tree(root_ + "/work", kDeepLevels, "needle.txt");
  std::vector<std::pair<bool, std::string>> got;
  {
    // With few descriptors and a small stack, the walk cannot afford to keep a file open or a
    // stack frame for each level of a very deep tree. The block ends the limit before the result
    // is compared.
    DescriptorLimit few(64);
    RunOnStack(kSmallStack, [&] {
      SearchWalk(tree.top(), "/work/deep", ParseSearch("needle", fakeMediaType), nullptr,
                 [&](bool dir, const std::string& path) {
                   got.emplace_back(dir, path);
                   return true;
                 });
    });
  }
  EXPECT_EQ(got, (std::vector<std::pair<bool, std::string>>{{false, tree.LeafRel()}}));
}

TEST_F(SearchWalkTest, MissingRootGivesNothing) {
  int calls = 0;
  // Counts the call and returns true, so a wrong walk would carry on and show its full count.
  SearchWalk(root_ + "/nothing", "/nothing", ParseSearch("", fakeMediaType), nullptr,
             [&](bool, const std::string&) { return ++calls, true; });
  // A NUL must not cut the root short to the directory before it.
  SearchWalk(root_ + "/private" + std::string(1, '\0') + "x", "/private",
             ParseSearch("", fakeMediaType), nullptr,
             [&](bool, const std::string&) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vantry::api
