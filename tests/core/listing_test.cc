/*
 * Builds small directory trees on disk and checks the File and Listing records read from them,
 * their JSON and their sort orders. A disk test writes its tree, scopes a user to it and usually
 * calls listDir, which resolves the virtual path with GetInfo and then reads the entries with
 * GetListing. The helpers item and names pick one record, or the order of the names, out of the
 * result. Listings arrive unsorted; ApplySort orders them by the Sort and Order set beforehand,
 * and two of the sorting tests use records made in memory instead of files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
  // GetListing works on the record that GetInfo fills, so the order is fixed and a failed lookup
  // ends the call. The caller gets the status of whichever step failed.
  if (Status s = GetInfo(dir, u, f); !s.ok()) return s;
  return f.GetListing(u);
}

// The pointer leads into f's own items, so it holds only while that vector is neither changed nor
// sorted. A null result means either no listing or no entry with this name.
const File* item(const File& f, std::string_view name) {
  if (!f.Listing || !f.Listing->Items) return nullptr;
  for (const File& i : *f.Listing->Items) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

// Keeps the order of the items, so the sorting tests can compare it directly. Null items give an
// empty vector.
std::vector<std::string> names(const Listing& l) {
  std::vector<std::string> out;
  if (l.Items) {
    for (const File& i : *l.Items) out.push_back(i.Name);
  }
  return out;
}

// The JSON of a listing, byte for byte, for a directory of odd names, links, special files and
// text files of several kinds. The expected text is what the encoder wrote before the listing
// and the encoder were made faster; "@ROOT@" stands for the tree's path and "@Tn@" for the
// times, which depend on the server's zone.
TEST(GetListingTest, TheJSONOfAnOddDirectoryKeepsItsBytes) {
  TestTree t;
  t.Write("d/a b#c.bin", "\x01\x02");
  // The text mixes characters that JSON escapes with the bytes C3 28, which are not valid UTF-8.
  // The first becomes a replacement character and the second stays as "(".
  t.Write("d/quote\"back\\slash.txt",
          "line\n\ttab \"q\" <b>&amp;\xe2\x80\xa8 \x01 \xc3\x28 end\r\n");
  // The bytes FF and FE can't appear in JSON text, so name and path show two replacement
  // characters. The URL keeps them as %FF%FE and still names the real file.
  t.Write("d/bad\xff\xfename.md", "# title\n");
  t.Write("d/\xc3\xbcn\xc3\xaf.TXT", "upper case extension");
  t.Write("d/Caddyfile", "site");
  t.Write("d/empty.txt", "");
  // One bracket, 700 spaces and "1]" make the 703 bytes expected as the size.
  t.Write("d/big.json", "[" + std::string(700, ' ') + "1]");
  t.Write("d/noext", "plain");
  t.Write("d/photo.jpg", "\xff\xd8\xff");
  // The setuid bit appears in the expected mode as bit 23: 2^23 + 0755 (493) = 8389101.
  t.Write("d/script.sh", "#!/bin/sh\n", 04755);
  t.Write("d/tab\tname.txt", "t");
  t.Mkdir("d/folder.md", 0750);
  // A plain open of a pipe for reading waits for a writer, and there is none here. The entry has a
  // text name but must be listed without content, or the test would hang.
  ASSERT_EQ(::mkfifo(t.path("d/pipe.txt").c_str(), 0600), 0);
  // The first argument is the link's target, relative to the directory of the link, and the second
  // is where the link is created.
  t.Symlink("noext", "d/link-to-file");
  t.Symlink("folder.md", "d/link-to-dir");
  const char* names[] = {"a b#c.bin",   "quote\"back\\slash.txt", "bad\xff\xfename.md",
                         "\xc3\xbcn\xc3\xaf.TXT", "Caddyfile", "empty.txt", "big.json",
                         "noext",       "photo.jpg",  "script.sh",  "tab\tname.txt",
                         "folder.md",   "pipe.txt",   "link-to-file", "link-to-dir"};
  // Times with and without a fraction, one with trailing zeros; the directory's is set last.
  const int64_t base = 1700000000;
  // Index 0, 3, 6 and so on get whole seconds. The others get multiples of 12 ms: index 10 gives
  // 120000000 ns, which is written as .12 once the trailing zeros are gone.
  const auto nanos = [](size_t i) { return i % 3 == 0 ? 0 : i * 12000000; };
  for (size_t i = 0; i < std::size(names); ++i) {
    const timespec ts[2] = {{base, 0}, {base + static_cast<int64_t>(i), static_cast<long>(nanos(i))}};
    // AT_SYMLINK_NOFOLLOW stamps the link itself. Without it the links, which come last in the
    // array, would overwrite the times of noext and folder.md. The expected text shows the
    // target's time for a link: @T7@ and @T11@.
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path(std::string("d/") + names[i]).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << names[i] << " " << std::strerror(errno);
  }
  // 100 seconds before the first entry, so this time can't be confused with an entry's. The 5
  // nanoseconds need all nine decimals.
  const timespec dir_ts[2] = {{base, 0}, {base - 100, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.path("d").c_str(), dir_ts, 0), 0);

  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/d/", f).ok());
  // GetListing leaves the kind, sort and order empty, so they are filled in here before sorting
  // and encoding.
  f.Kind = "listing";
  f.Listing->Sort = "name";
  f.Listing->Order = "asc";
  f.ApplySort();
  std::string out = json::Encode(f);
  // The path occurs once for the directory and once for an entry, so the search starts again until
  // none is left. It ends because the placeholder does not contain the path.
  for (size_t at; (at = out.find(t.root())) != std::string::npos;) out.replace(at, t.root().size(), "@ROOT@");
  // The times as the zone writes them, then their placeholders.
  for (size_t i = 0; i < std::size(names); ++i) {
    // Formatted by the same Time code as the listing, so this test does not check the form of the
    // time, only which time an entry carries.
    const std::string when =
        Time::FromUnix(base + static_cast<int64_t>(i), static_cast<int32_t>(nanos(i))).FormatRFC3339();
    // Searching with the quotes matches a complete JSON string, and at + 1 leaves the opening
    // quote in place. A time can occur twice, since a link shows its target's.
    for (size_t at; (at = out.find("\"" + when + "\"")) != std::string::npos;) {
      out.replace(at + 1, when.size(), "@T" + std::to_string(i) + "@");
    }
  }
  const std::string dir_when = Time::FromUnix(base - 100, 5).FormatRFC3339();
  if (size_t at = out.find(dir_when); at != std::string::npos) out.replace(at, dir_when.size(), "@TD@");
  // Directories come first, and names are compared without regard to case, so Caddyfile follows
  // big.json. The modes are decimal: 420 is 0644, 2147484136 is 2^31 + 0750 for a directory and
  // 33554816 is 2^25 + 0600 for the pipe. A link keeps its own name and path but takes size, mode
  // and time from its target. The directory sizes of 4096 assume a file system that gives a small
  // directory one block of that size, as ext4 commonly does.
  const std::string want =
      R"json({"kind":"listing","name":"d","size":4096,"url":"/files/d/","extension":"","modified":"@TD@","mode":2147484141,"isDir":true,"path":"@ROOT@/d","virtualPath":"/d/","type":"","items":[{"kind":"","name":"folder.md","size":4096,"url":"/files/d/folder.md/","extension":"","modified":"@T11@","mode":2147484136,"isDir":true,"path":"@ROOT@/d/folder.md","virtualPath":"/d/folder.md","type":"text"},)json"
      R"json({"kind":"","name":"link-to-dir","size":4096,"url":"/files/d/link-to-dir/","extension":"","modified":"@T11@","mode":2147484136,"isDir":true,"path":"@ROOT@/d/link-to-dir","virtualPath":"/d/link-to-dir","type":"blob"},)json"
      R"json({"kind":"","name":"a b#c.bin","size":2,"url":"/files/d/a%20b%23c.bin","extension":".bin","modified":"@T0@","mode":420,"isDir":false,"path":"@ROOT@/d/a b#c.bin","virtualPath":"/d/a b#c.bin","type":"blob"},)json"
      R"json({"kind":"","name":"bad\ufffd\ufffdname.md","size":8,"url":"/files/d/bad%FF%FEname.md","extension":".md","modified":"@T2@","mode":420,"isDir":false,"path":"@ROOT@/d/bad\ufffd\ufffdname.md","virtualPath":"/d/bad\ufffd\ufffdname.md","type":"text","content":"# title\n"},)json"
      R"json({"kind":"","name":"big.json","size":703,"url":"/files/d/big.json","extension":".json","modified":"@T6@","mode":420,"isDir":false,"path":"@ROOT@/d/big.json","virtualPath":"/d/big.json","type":"text","content":"[                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                            1]"},)json"
      R"json({"kind":"","name":"Caddyfile","size":4,"url":"/files/d/Caddyfile","extension":"","modified":"@T4@","mode":420,"isDir":false,"path":"@ROOT@/d/Caddyfile","virtualPath":"/d/Caddyfile","type":"text","content":"site"},)json"
      R"json({"kind":"","name":"empty.txt","size":0,"url":"/files/d/empty.txt","extension":".txt","modified":"@T5@","mode":420,"isDir":false,"path":"@ROOT@/d/empty.txt","virtualPath":"/d/empty.txt","type":"text"},)json"
      R"json({"kind":"","name":"link-to-file","size":5,"url":"/files/d/link-to-file","extension":"","modified":"@T7@","mode":420,"isDir":false,"path":"@ROOT@/d/link-to-file","virtualPath":"/d/link-to-file","type":"blob"},)json"
      R"json({"kind":"","name":"noext","size":5,"url":"/files/d/noext","extension":"","modified":"@T7@","mode":420,"isDir":false,"path":"@ROOT@/d/noext","virtualPath":"/d/noext","type":"blob"},)json"
      R"json({"kind":"","name":"photo.jpg","size":3,"url":"/files/d/photo.jpg","extension":".jpg","modified":"@T8@","mode":420,"isDir":false,"path":"@ROOT@/d/photo.jpg","virtualPath":"/d/photo.jpg","type":"image"},)json"
      R"json({"kind":"","name":"pipe.txt","size":0,"url":"/files/d/pipe.txt","extension":".txt","modified":"@T12@","mode":33554816,"isDir":false,"path":"@ROOT@/d/pipe.txt","virtualPath":"/d/pipe.txt","type":"text"},)json"
      R"json({"kind":"","name":"quote\"back\\slash.txt","size":36,"url":"/files/d/quote%22back%5Cslash.txt","extension":".txt","modified":"@T1@","mode":420,"isDir":false,"path":"@ROOT@/d/quote\"back\\slash.txt","virtualPath":"/d/quote\"back\\slash.txt","type":"text","content":"line\n\ttab \"q\" \u003cb\u003e\u0026amp;\u2028 \u0001 \ufffd( end\r\n"},)json"
      R"json({"kind":"","name":"script.sh","size":10,"url":"/files/d/script.sh","extension":".sh","modified":"@T9@","mode":8389101,"isDir":false,"path":"@ROOT@/d/script.sh","virtualPath":"/d/script.sh","type":"text","content":"#!/bin/sh\n"},)json"
      R"json({"kind":"","name":"tab\tname.txt","size":1,"url":"/files/d/tab%09name.txt","extension":".txt","modified":"@T10@","mode":420,"isDir":false,"path":"@ROOT@/d/tab\tname.txt","virtualPath":"/d/tab\tname.txt","type":"text","content":"t"},)json"
      R"json({"kind":"","name":"ünï.TXT","size":20,"url":"/files/d/%C3%BCn%C3%AF.TXT","extension":".TXT","modified":"@T3@","mode":420,"isDir":false,"path":"@ROOT@/d/ünï.TXT","virtualPath":"/d/ünï.TXT","type":"text","content":"upper case extension"}],"numDirs":2,"numFiles":13,"sort":"name","order":"asc"})json";
  EXPECT_EQ(out, want);
}

TEST(GetListingTest, AnEmptyDirectoryHasNullItems) {
  TestTree t;
  t.Mkdir("empty");
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/empty", f).ok());
  ASSERT_NE(f.Listing, nullptr);
  // The listing exists but its items are absent rather than an empty list, which is why the JSON
  // below has null and not [].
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
  // The directory was asked for without a final slash, yet its URL gets one, so entry names can be
  // appended directly.
  EXPECT_EQ(f.URL, "/files/docs/");
  // The directories are notes.md.d, more.md and plain; the files are notes.md, a b#c.bin and
  // Caddyfile.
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

  // The type follows the name even for a directory, so more.md counts as text. Extension and
  // Content stay empty because they are filled only for files.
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
  // Bit 31 of the mode marks a directory; the permission bits are the low nine.
  EXPECT_EQ(plain->Mode & (1u << 31), 1u << 31);

  const File* odd = item(f, "a b#c.bin");
  ASSERT_NE(odd, nullptr);
  // A bare "#" would begin the fragment of a URL and cut the name short, so it becomes %23, just
  // as the space becomes %20.
  EXPECT_EQ(odd->URL, "/files/docs/a%20b%23c.bin");
  EXPECT_EQ(odd->Type, "blob");
  EXPECT_EQ(odd->Content, "");

  // The name has no extension, so the type must come from the whole file name, and the content is
  // loaded as for other text files.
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
  // The root's own path is "/", so joining it with the name must not produce a double slash.
  EXPECT_EQ(item(root, "x.txt")->URL, "/files/x.txt");
  EXPECT_EQ(item(root, "x.txt")->VirtualPath, "/x.txt");
  EXPECT_EQ(item(root, "my dir")->URL, "/files/my%20dir/");

  File sub;
  ASSERT_TRUE(listDir(u, "/my dir/", sub).ok());
  // The escaping applies to the URL alone; the virtual path keeps the space.
  EXPECT_EQ(item(sub, "y.txt")->URL, "/files/my%20dir/y.txt");
  EXPECT_EQ(item(sub, "y.txt")->VirtualPath, "/my dir/y.txt");
  EXPECT_EQ(item(sub, "y.txt")->Content, "y");
}

// A rule hides a bare name in every directory, and an entry whose own path it refuses.
TEST(GetListingTest, RulesSeeTheBareEntryNameAndTheEntrysPath) {
  TestTree t;
  for (const char* n : {".git", ".gitignore", ".gitkeep", "keep.txt"}) t.Write(n, "x");
  t.Write("notes/private", "p");
  t.Write("notes/.git", "g");
  User u = ScopedUser(t.root());
  // A new Rule does not allow and is not a pattern, so setting its Path is enough to refuse that
  // path.
  auto refuse = [](std::string path) {
    auto r = std::make_shared<Rule>();
    r->Path = std::move(path);
    return r;
  };
  // A plain rule path works as a prefix, so "/.git" hides .gitignore and .gitkeep too. The path
  // /notes/.git does not begin with it, so that entry is hidden only because the bare name is
  // checked as well.
  u.Rules = std::vector<std::shared_ptr<Rule>>{refuse("/.git"), refuse("/notes/private")};

  File root;
  ASSERT_TRUE(listDir(u, "/", root).ok());
  std::vector<std::string> got = names(*root.Listing);
  // The order in which a directory yields its entries is not defined, so the names are sorted
  // before comparing.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"keep.txt", "notes"}));
  EXPECT_EQ(root.Listing->NumFiles, 1);  // hidden entries are not counted

  // notes/.git by its name, notes/private by its path: neither shows, nor its content.
  File notes;
  ASSERT_TRUE(listDir(u, "/notes", notes).ok());
  EXPECT_EQ(names(*notes.Listing), std::vector<std::string>{});
  EXPECT_EQ(notes.Listing->NumFiles, 0);
}

TEST(GetListingTest, LinksShowAsTheirTargets) {
  TestTree t;
  t.Write("scope/real/inner.txt", "abc");
  t.Write("scope/file.txt", "0123456789");
  t.Symlink("real", "scope/dirlink");
  t.Symlink("file.txt", "scope/filelink.md");
  // The scope is a subdirectory here, and both links are relative and stay inside it.
  const User u = ScopedUser(t.path("scope"));
  File f;
  ASSERT_TRUE(listDir(u, "/", f).ok());
  const File* d = item(f, "dirlink");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->IsDir);
  EXPECT_EQ(d->URL, "/files/dirlink/");
  struct stat st;
  // stat follows links, and the directory itself is asked, so size and mode are compared with the
  // target's real values and not with fixed numbers. The link's record must show bit 31 for a
  // directory plus the target's nine permission bits.
  ASSERT_EQ(::stat(t.path("scope/real").c_str(), &st), 0);
  EXPECT_EQ(d->Size, st.st_size);
  EXPECT_EQ(d->Mode, (1u << 31) | (st.st_mode & 0777));
  // The directory real and the link to it are both counted.
  EXPECT_EQ(f.Listing->NumDirs, 2);

  const File* l = item(f, "filelink.md");
  ASSERT_NE(l, nullptr);
  EXPECT_FALSE(l->IsDir);
  // The 10 bytes are those of file.txt; the link's own size would be 8, the length of its target
  // text. The content is loaded through the link too.
  EXPECT_EQ(l->Size, 10);
  EXPECT_EQ(l->Content, "0123456789");
}

TEST(GetListingTest, ADanglingLinkMakesTheDirectoryUnlistable) {
  TestTree t;
  t.Write("d/ok.txt", "x");
  t.Symlink("nowhere", "d/broken");
  const User u = ScopedUser(t.root());
  File f;
  // One entry that can't be resolved fails the whole call, even though ok.txt could be read.
  // Listing stays null, so no partial result reaches the caller.
  EXPECT_EQ(listDir(u, "/d", f).code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(f.Listing, nullptr);
}

TEST(GetListingTest, AFileIsNotADirectory) {
  TestTree t;
  t.Write("f.txt", "x");
  const User u = ScopedUser(t.root());
  File f;
  EXPECT_EQ(listDir(u, "/f.txt", f).code(), std::errc::not_a_directory);
  // A null Listing keeps this apart from an empty directory, which gets a Listing whose items are
  // absent.
  EXPECT_EQ(f.Listing, nullptr);
}

TEST(GetListingTest, AnUnreadableDirectoryIsPermissionDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TestTree t;
  t.Write("locked/x.txt", "x");
  ::chmod(t.path("locked").c_str(), 0);
  const User u = ScopedUser(t.root());
  File f;
  // Looking up a directory needs only search permission on its parent, so GetInfo succeeds on a
  // directory with mode 0. Reading its entries needs permission on the directory itself, which is
  // where GetListing fails.
  ASSERT_TRUE(GetInfo("/locked", u, f).ok());
  EXPECT_EQ(f.GetListing(u).code(), std::errc::permission_denied);
  File inner;
  // Finding x.txt needs search permission on locked, so here GetInfo fails already. The mode is
  // restored afterwards because the directory could not be emptied without it.
  EXPECT_EQ(GetInfo("/locked/x.txt", u, inner).code(), std::errc::permission_denied);
  ::chmod(t.path("locked").c_str(), 0755);
}

// ---- Sorting ---------------------------------------------------------------------------------

File entry(std::string name, bool dir, int64_t size, int64_t mtime) {
  // Sets only what the sort orders look at; the other fields keep their defaults.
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
  // By size, c counts as 4096 - 2^31 = -2147479552 and Dd as 8192 - 2^31 = -2147475456, so both
  // precede the empty file. a.txt has exactly 2^31 bytes and comes last. An unknown key without
  // "desc" falls back to ascending names, and descending order by name puts the directories at the
  // end.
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
    // Each case starts from a fresh copy, since sorting reorders the items in place and the "type"
    // case depends on the original order.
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
  // Lower-casing only ASCII would put "Äpfel" before "äb" and "ΩMEGA" before "ωa", because the
  // capitals have smaller code points. After folding, the names are compared by code point and not
  // by a language's alphabet, so "Zebra" comes before "äb". The empty Order means ascending.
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
  // Sorting through the File uses the Sort and Order of its Listing, so both must be set before
  // this call.
  f.ApplySort();
  EXPECT_EQ(names(*f.Listing), (std::vector<std::string>{"B.txt", "a.txt", "c"}));
  EXPECT_EQ(item(f, "B.txt")->Content, "b");  // records move whole
}

TEST(GetListingTest, LeavesOutTheServersFilesAndLinksToThem) {
  TestTree t;
  const std::string config = t.Write("config.json", "{\"AdminPassword\": \"secret\"}");
  t.Write("notes.txt", "notes");
  // A hard link is the same file under another name, with no link to follow, so comparing paths
  // alone would not recognize it.
  ASSERT_EQ(::link(config.c_str(), t.path("hard.json").c_str()), 0);
  t.Symlink(config, "soft.json");
  // guard stays in scope to the end of the test, so both listings below run while it exists.
  const ProtectedFile guard(config);
  const User u = ScopedUser(t.root());
  File f;
  ASSERT_TRUE(listDir(u, "/", f).ok());
  // The file itself, its hard link and its symbolic link are all left out, and the count covers
  // only what is shown.
  EXPECT_EQ(names(*f.Listing), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(f.Listing->NumFiles, 1);
  // A link that leads nowhere still makes the directory unlistable, as before.
  t.Symlink(t.path("nowhere"), "broken");
  // Leaving out protected entries must not grow into skipping entries that can't be resolved: the
  // target of broken does not exist, so the call still fails.
  EXPECT_EQ(listDir(u, "/", f).code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace vantry
