#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/json.h"
#include "core/scoped_user.h"
#include "core/user.h"
#include "fileutils/dir.h"
#include "fileutils/protected_file.h"
#include "testing/test_tree.h"

namespace vantry {
namespace {

using vantry::testing::ProtectedFile;
using vantry::testing::ScopedUser;
using vantry::testing::TestTree;

// The listing of the virtual path dir, or the failure.
Status listDir(const User& u, const std::string& dir, File& f) {
  if (Status s = GetInfo(dir, u, f); !s.ok()) return s;
  return f.GetListing(u);
}

const File* item(const File& f, std::string_view name) {
  if (!f.Listing || !f.Listing->Items) return nullptr;
  for (const File& i : *f.Listing->Items) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

std::vector<std::string> names(const Listing& l) {
  std::vector<std::string> out;
  if (l.Items) {
    for (const File& i : *l.Items) out.push_back(i.Name);
  }
  return out;
}

TEST(GetListingTest, AnEmptyDirectoryHasNullItems) {
  TestTree t;
  t.Mkdir("empty");
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/empty", f).ok());
  ASSERT_NE(f.Listing, nullptr);
  EXPECT_FALSE(f.Listing->Items.has_value());
  EXPECT_EQ(f.Listing->NumDirs, 0);
  EXPECT_EQ(f.Listing->NumFiles, 0);
  const std::string out = json::Encode(f);
  EXPECT_NE(out.find("\"items\":null,\"numDirs\":0,\"numFiles\":0,\"sort\":\"\",\"order\":\"\""),
            std::string::npos)
      << out;
}

TEST(GetListingTest, ItemsAreFullRecords) {
  TestTree t;
  t.Write("docs/notes.md", "# notes\n");
  t.Mkdir("docs/notes.md.d");
  t.Mkdir("docs/more.md");  // a directory with a text name
  t.Mkdir("docs/plain");
  t.Write("docs/a b#c.bin", "\x01\x02");
  t.Write("docs/Caddyfile", "site");
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/docs", f).ok());
  EXPECT_EQ(f.URL, "/files/docs/");
  EXPECT_EQ(f.Listing->NumDirs, 3);
  EXPECT_EQ(f.Listing->NumFiles, 3);

  const File* md = item(f, "notes.md");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->URL, "/files/docs/notes.md");
  EXPECT_EQ(md->VirtualPath, "/docs/notes.md");
  EXPECT_EQ(md->Path, t.path("docs/notes.md"));
  EXPECT_EQ(md->Extension, ".md");
  EXPECT_EQ(md->Type, "text");
  EXPECT_EQ(md->Content, "# notes\n");
  EXPECT_EQ(md->Size, 8);
  EXPECT_EQ(md->Kind, "");

  const File* dir_md = item(f, "more.md");
  ASSERT_NE(dir_md, nullptr);
  EXPECT_TRUE(dir_md->IsDir);
  EXPECT_EQ(dir_md->URL, "/files/docs/more.md/");
  EXPECT_EQ(dir_md->Extension, "");
  EXPECT_EQ(dir_md->Type, "text");
  EXPECT_EQ(dir_md->Content, "");

  const File* plain = item(f, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Type, "blob");
  EXPECT_EQ(plain->Mode & (1u << 31), 1u << 31);

  const File* odd = item(f, "a b#c.bin");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->URL, "/files/docs/a%20b%23c.bin");
  EXPECT_EQ(odd->Type, "blob");
  EXPECT_EQ(odd->Content, "");

  const File* caddy = item(f, "Caddyfile");
  ASSERT_NE(caddy, nullptr);
  EXPECT_EQ(caddy->Type, "text");
  EXPECT_EQ(caddy->Content, "site");
}

TEST(GetListingTest, TheRootAndEscapedDirectoriesListBelowTheirURL) {
  TestTree t;
  t.Write("x.txt", "x");
  t.Write("my dir/y.txt", "y");
  const User u = ScopedUser(t.root());
  File root;
  ASSERT_TRUE(listDir(u, "/", root).ok());
  EXPECT_EQ(item(root, "x.txt")->URL, "/files/x.txt");
  EXPECT_EQ(item(root, "x.txt")->VirtualPath, "/x.txt");
  EXPECT_EQ(item(root, "my dir")->URL, "/files/my%20dir/");

  File sub;
  ASSERT_TRUE(listDir(u, "/my dir/", sub).ok());
  EXPECT_EQ(item(sub, "y.txt")->URL, "/files/my%20dir/y.txt");
  EXPECT_EQ(item(sub, "y.txt")->VirtualPath, "/my dir/y.txt");
  EXPECT_EQ(item(sub, "y.txt")->Content, "y");
}

TEST(GetListingTest, RulesSeeTheBareEntryName) {
  TestTree t;
  for (const char* n : {".git", ".gitignore", ".gitkeep", "keep.txt"}) t.Write(n, "x");
  t.Write("notes/private", "p");
  t.Write("notes/.git", "g");
  User u = ScopedUser(t.root());
  auto refuse = [](std::string path) {
    auto r = std::make_shared<Rule>();
    r->Path = std::move(path);
    return r;
  };
  u.Rules = std::vector<std::shared_ptr<Rule>>{refuse("/.git"), refuse("/notes/private")};

  File root;
  ASSERT_TRUE(listDir(u, "/", root).ok());
  std::vector<std::string> got = names(*root.Listing);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"keep.txt", "notes"}));
  EXPECT_EQ(root.Listing->NumFiles, 1);  // hidden entries are not counted

  File notes;
  ASSERT_TRUE(listDir(u, "/notes", notes).ok());
  EXPECT_EQ(names(*notes.Listing), std::vector<std::string>{"private"});
}

TEST(GetListingTest, LinksShowAsTheirTargets) {
  TestTree t;
  t.Write("scope/real/inner.txt", "abc");
  t.Write("scope/file.txt", "0123456789");
  t.Symlink("real", "scope/dirlink");
  t.Symlink("file.txt", "scope/filelink.md");
  const User u = ScopedUser(t.path("scope"));
  File f;
  ASSERT_TRUE(listDir(u, "/", f).ok());
  const File* d = item(f, "dirlink");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsDir);
  EXPECT_EQ(d->URL, "/files/dirlink/");
  struct stat st;
  ASSERT_EQ(::stat(t.path("scope/real").c_str(), &st), 0);
  EXPECT_EQ(d->Size, st.st_size);
  EXPECT_EQ(d->Mode, (1u << 31) | (st.st_mode & 0777));
  EXPECT_EQ(f.Listing->NumDirs, 2);

  const File* l = item(f, "filelink.md");
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->IsDir);
  EXPECT_EQ(l->Size, 10);
  EXPECT_EQ(l->Content, "0123456789");
}

TEST(GetListingTest, ADanglingLinkMakesTheDirectoryUnlistable) {
  TestTree t;
  t.Write("d/ok.txt", "x");
  t.Symlink("nowhere", "d/broken");
  const User u = ScopedUser(t.root());
  File f;
  EXPECT_EQ(listDir(u, "/d", f).code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(f.Listing, nullptr);
}

TEST(GetListingTest, AFileIsNotADirectory) {
  TestTree t;
  t.Write("f.txt", "x");
  const User u = ScopedUser(t.root());
  File f;
  EXPECT_EQ(listDir(u, "/f.txt", f).code(), std::errc::not_a_directory);
  EXPECT_EQ(f.Listing, nullptr);
}

TEST(GetListingTest, AnUnreadableDirectoryIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TestTree t;
  t.Write("locked/x.txt", "x");
  ::chmod(t.path("locked").c_str(), 0);
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(GetInfo("/locked", u, f).ok());
  EXPECT_EQ(f.GetListing(u).code(), std::errc::permission_denied);
  File inner;
  EXPECT_EQ(GetInfo("/locked/x.txt", u, inner).code(), std::errc::permission_denied);
  ::chmod(t.path("locked").c_str(), 0755);
}

// ---- Sorting ---------------------------------------------------------------------------------

File entry(std::string name, bool dir, int64_t size, int64_t mtime) {
  File f;
  f.Name = std::move(name);
  f.IsDir = dir;
  f.Size = size;
  f.ModTime = Time::FromUnixUTC(mtime);
  return f;
}

TEST(ApplySortTest, EveryOrder) {
  // The directory's own order, which "desc" with an unknown key keeps.
  const std::vector<File> dir_order = {
      entry("B.txt", false, 10, 300), entry("c", true, 4096, 100),
      entry("empty", false, 0, 200),  entry("a.txt", false, 2147483648, 400),
      entry("Dd", true, 8192, 50),
  };
  struct Case {
    std::string sort, order;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"name", "asc", {"c", "Dd", "a.txt", "B.txt", "empty"}},
      {"name", "desc", {"empty", "B.txt", "a.txt", "Dd", "c"}},
      // A directory counts 2^31 bytes less: before every file below 2 GiB.
      {"size", "asc", {"c", "Dd", "empty", "B.txt", "a.txt"}},
      {"size", "desc", {"a.txt", "B.txt", "empty", "Dd", "c"}},
      {"modified", "asc", {"Dd", "c", "empty", "B.txt", "a.txt"}},
      {"modified", "desc", {"a.txt", "B.txt", "empty", "c", "Dd"}},
      {"type", "asc", {"c", "Dd", "a.txt", "B.txt", "empty"}},
      {"", "", {"c", "Dd", "a.txt", "B.txt", "empty"}},
      {"type", "desc", {"B.txt", "c", "empty", "a.txt", "Dd"}},
      {"name", "DESC", {"c", "Dd", "a.txt", "B.txt", "empty"}},  // only "desc" descends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort + " " + c.order);
    Listing l;
    l.Items = dir_order;
    l.Sort = c.sort;
    l.Order = c.order;
    l.ApplySort();
    EXPECT_EQ(names(l), c.want);
  }
}

TEST(ApplySortTest, NamesCompareInUnicodeLowerCase) {
  Listing l;
  l.Items = std::vector<File>{entry("Äpfel", false, 0, 0), entry("äb", false, 0, 0),
                              entry("Zebra", false, 0, 0), entry("apple", false, 0, 0),
                              entry("ΩMEGA", false, 0, 0), entry("ωa", false, 0, 0)};
  l.Sort = "name";
  l.ApplySort();
  EXPECT_EQ(names(l), (std::vector<std::string>{"apple", "Zebra", "äb", "Äpfel", "ωa", "ΩMEGA"}));
}

TEST(ApplySortTest, AListingFromDiskSortsThroughItsRecord) {
  TestTree t;
  t.Write("a.txt", "a");
  t.Write("B.txt", "b");
  t.Mkdir("c");
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/", f).ok());
  f.Listing->Sort = "name";
  f.Listing->Order = "desc";
  f.ApplySort();
  EXPECT_EQ(names(*f.Listing), (std::vector<std::string>{"B.txt", "a.txt", "c"}));
  EXPECT_EQ(item(f, "B.txt")->Content, "b");  // records move whole
}

TEST(GetListingTest, LeavesOutTheServersFilesAndLinksToThem) {
  TestTree t;
  const std::string config = t.Write("config.json", "{\"AdminPassword\": \"secret\"}");
  t.Write("notes.txt", "notes");
  ASSERT_EQ(::link(config.c_str(), t.path("hard.json").c_str()), 0);
  t.Symlink(config, "soft.json");
  const ProtectedFile guard(config);
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/", f).ok());
  EXPECT_EQ(names(*f.Listing), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(f.Listing->NumFiles, 1);
  // A link that leads nowhere still makes the directory unlistable, as before.
  t.Symlink(t.path("nowhere"), "broken");
  EXPECT_EQ(listDir(u, "/", f).code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vantry
