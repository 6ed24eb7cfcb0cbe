/*
 * Checks the File record from first stat to JSON. GetInfo resolves a virtual path inside a user's
 * scope and fills paths, URL and stat data; GetFileType then sets the type and loads the content
 * of text files, and GetEditor picks a language and splits off front matter. The checksum, editor
 * and JSON tests fill in records by hand, as those steps need just a few fields. Real files come
 * from a temporary tree made for the test.
 */
#include "core/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "core/json.h"
#include "core/scoped_user.h"
#include "core/user.h"
#include "fileutils/dir.h"
#include "fileutils/fileutils.h"
#include "http/url.h"
#include "testing/test_tree.h"

namespace vantry {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using vantry::testing::ScopedUser;
using vantry::testing::TestTree;

TEST(GetInfoTest, FillsTheRecordFromTheScopedStat) {
  TestTree t;
  t.Mkdir("photos.old", 0755);
  t.Write("a b?.txt", "hello");
  // Six bytes under the scope, so the size checked below tells this file from the system's own
  // /etc/passwd.
  t.Write("etc/passwd", "inside");
  const User u = ScopedUser(t.root());

  File dir;
  ASSERT_TRUE(GetInfo("/photos.old", u, dir).ok());
  // A directory's URL ends in a slash, while VirtualPath stays as it was asked for.
  EXPECT_EQ(dir.URL, "/files/photos.old/");
  EXPECT_EQ(dir.VirtualPath, "/photos.old");
  EXPECT_EQ(dir.Path, t.path("photos.old"));
  EXPECT_EQ(dir.Name, "photos.old");
  EXPECT_EQ(dir.Extension, ".old");
  EXPECT_TRUE(dir.IsDir);
  // Bit 31 marks a directory, above the ordinary permission bits.
  EXPECT_EQ(dir.Mode, (1u << 31) | 0755u);
  // Still empty for GetFileType to fill.
  EXPECT_EQ(dir.Type, "");

  File f;
  ASSERT_TRUE(GetInfo("/a b?.txt", u, f).ok());
  EXPECT_EQ(f.URL, "/files/a%20b%3F.txt");
  EXPECT_EQ(f.Name, "a b?.txt");
  EXPECT_EQ(f.Size, 5);
  EXPECT_FALSE(f.IsDir);

  // However many "..", the record stays inside the scope, and so does the stat.
  File escape;
  ASSERT_TRUE(GetInfo("/../../etc/passwd", u, escape).ok());
  EXPECT_EQ(escape.Path, t.path("etc/passwd"));
  // Kept exactly as requested; the ".." parts are resolved in Path alone.
  EXPECT_EQ(escape.VirtualPath, "/../../etc/passwd");
  EXPECT_EQ(escape.Size, 6);
}

TEST(GetInfoTest, AFailureStillFillsThePathsAndKeepsItsKind) {
  TestTree t;
  const User u = ScopedUser(t.root());
  File f;
  Status s = GetInfo("/missing dir/x", u, f);
  EXPECT_EQ(s.code(), std::errc::no_such_file_or_directory);
  // Paths and URL must be set before the stat, so that a caller has them even when it fails.
  EXPECT_EQ(f.URL, "/files/missing%20dir/x");
  EXPECT_EQ(f.VirtualPath, "/missing dir/x");
  EXPECT_EQ(f.Path, t.path("missing dir/x"));

  File nul;
  // The sv suffix keeps the bytes after the NUL; as a C string the path would be cut to "/a". Such
  // a name counts as not found.
  EXPECT_EQ(GetInfo("/a\0b"sv, u, nul).code(), std::errc::no_such_file_or_directory);
}

TEST(GetInfoTest, TheRootIsADirectoryNamedAfterTheScope) {
  TestTree t;
  const User u = ScopedUser(t.root());
  File root;
  ASSERT_TRUE(GetInfo("/", u, root).ok());
  EXPECT_EQ(root.URL, "/files/");
  EXPECT_EQ(root.Path, t.root());
  // The name comes from the real directory behind the scope, as "/" has none of its own.
  EXPECT_EQ(root.Name, fileutils::BaseName(t.root()));
}

TEST(GetInfoTest, EscapesEveryByteButTheSafeOnes) {
  EXPECT_EQ(http::EscapeURLPath("/a-z_A.Z~0$&+,/:;=@"), "/a-z_A.Z~0$&+,/:;=@");
  // Escaping goes byte by byte, so the two UTF-8 bytes of "é" become two escapes.
  EXPECT_EQ(http::EscapeURLPath("/#%?\"<>'é"), "/%23%25%3F%22%3C%3E%27%C3%A9");
  Result<std::string> back = UnescapeURLPath("/%23%25x%C3%A9+");
  ASSERT_TRUE(back.ok());
  // "+" stays a plus: this is path decoding, where it does not stand for a space.
  EXPECT_EQ(*back, "/#%xé+");
  // Non-hex digits and an escape cut short are errors, not text to pass through.
  EXPECT_FALSE(UnescapeURLPath("/%zz").ok());
  EXPECT_FALSE(UnescapeURLPath("/%4").ok());
}

TEST(TextExtensionsTest, MatchExactlyAndCaseSensitively) {
  struct Case {
    std::string_view name;
    bool want;
  };
  // What counts is the last extension, or the whole name where there is none: "archive.tar.gz" is
  // looked up as ".gz". A dot in a directory part does not count, so "dir.txt/x" has no extension.
  const Case cases[] = {
      {"notes.md", true},   {"notes.MD", false}, {"Caddyfile", true},       {"caddyfile", false},
      {".htaccess", true},  {"a.b.yml", true},   {"archive.tar.gz", false}, {"README", false},
      {".bashrc", false},   {"x.ad", true},      {"x.ps1", true},           {"Makefile", false},
      {"dir.txt/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsInTextExtensions(c.name), c.want);
  }
}

// The record of a file written into the tree, as GetInfo makes it.
File infoOf(const TestTree& t, const std::string& name, std::string_view content) {
  // Writes first, because GetInfo stats the file and would fail without it.
  t.Write(name, content);
  File f;
  EXPECT_TRUE(GetInfo("/" + name, ScopedUser(t.root()), f).ok());
  return f;
}

TEST(GetFileTypeTest, ByExtensionThenBySniffingThenByTextExtensions) {
  // Long enough that Content would come out short if just the sniffed head were kept.
  const std::string big_text(1500, 'x');
  struct Case {
    std::string name;
    std::string content;
    bool sniff;
    std::string_view want_type;
    bool has_content;
  };
  // A known extension decides first, so "photo.JPG" is an image whatever it holds. Sniffing comes
  // next, if asked for, then the text list, which makes "Caddyfile" text and "caddyfile" a blob.
  // Contents with NUL bytes need the s suffix to keep their length. Some literals are split
  // because a hex escape takes in the hex digits that follow: "\x18f" would be read as one escape.
  const Case cases[] = {
      {"README", "plain text", true, "text", true},
      {"empty", "", true, "text", true},
      {"big", big_text, true, "text", true},        // more than the sniffed head
      {"x.json", "{\"a\":1}", true, "text", true},  // registered, not text/..., but listed
      {"photo.JPG", "not really a jpeg", true, "image", false},  // lower-case lookup
      {"clip.mp4", "", true, "video", false},
      {"song.mp3", "", false, "audio", false},
      {"Caddyfile", "localhost", false, "text", true},
      {"caddyfile", "localhost", false, "blob", false},
      {"unknown.zzqq", "text but not sniffed", false, "blob", false},
      {"page", "  \n<HtMl><body>x</body></html>", true, "text", true},
      {"data", "<?xml version=\"1.0\"?><a/>", true, "text", true},
      {"image", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, true, "image", false},
      {"anim", "GIF89a....", true, "image", false},
      {"pic", "\xFF\xD8\xFF\xE0 jfif", true, "image", false},
      {"movie",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       true, "video", false},
      // An EBML header whose DocType is "webm"; other Matroska files are no WebM.
      {"webm", "\x1A\x45\xDF\xA3\x8F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x84webm"s, true,
       "video", false},
      {"mkv", "\x1A\x45\xDF\xA3\x93\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x88matroska"s, true,
       "blob", false},
      {"sound", "ID3\x03\0\0\0\0", true, "audio", false},
      {"wave", "RIFF\x24\0\0\0WAVEfmt "s, true, "audio", false},
      {"doc", "%PDF-1.7 ...", true, "blob", false},
      {"zip", "PK\x03\x04\x14\0"s, true, "blob", false},
      {"bin",
       "ab\x01\x02"
       "cd"s,
       true, "blob", false},
      {"utf16", "\xFF\xFEh\0i\0"s, true, "text", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTree t;
    File f = infoOf(t, c.name, c.content);
    ASSERT_TRUE(f.GetFileType(c.sniff).ok());
    EXPECT_EQ(f.Type, c.want_type);
    // Content is loaded for text alone; other types leave it empty.
    EXPECT_EQ(f.Content, c.has_content ? c.content : "");
    EXPECT_EQ(f.CanBeEdited(), c.want_type == "text");
  }
}

TEST(GetFileTypeTest, AFileThatVanishedFailsWithNotFound) {
  TestTree t;
  File f = infoOf(t, "gone", "x");
  // Removed after GetInfo, so the record describes a file that is no longer there. With no
  // extension to go by, GetFileType has to open it.
  ASSERT_EQ(::unlink(f.Path.c_str()), 0);
  EXPECT_EQ(f.GetFileType(true).code(), std::errc::no_such_file_or_directory);
  File txt = infoOf(t, "gone.txt", "x");
  ASSERT_EQ(::unlink(txt.Path.c_str()), 0);
  // Fails without sniffing too, as the content of a text file must still be read.
  EXPECT_EQ(txt.GetFileType(false).code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(txt.Type, "text");  // kept what was set before the failure
}

TEST(GetFileTypeTest, NeverReadsADeviceBehindATextName) {
  TestTree t;
  // Reading /dev/zero never reaches an end, so loading it as text would use up memory.
  t.Symlink("/dev/zero", "zero.txt");
  File f;
  // GetInfo follows the link and succeeds; the refusal has to come from GetFileType.
  ASSERT_TRUE(GetInfo("/zero.txt", ScopedUser(t.root()), f).ok());
  EXPECT_FALSE(f.GetFileType(true).ok());
  EXPECT_EQ(f.Type, "text");
  EXPECT_EQ(f.Content, "");
}

TEST(GetEditorTest, LanguageFromTheExtension) {
  struct Case {
    std::string_view ext, want;
  };
  // An extension outside the table's special names loses its dot and keeps its case, so ".PY"
  // gives "PY". No extension at all gives "text".
  const Case cases[] = {
      {"", "text"},           {".ad", "asciidoc"},
      {".adoc", "asciidoc"},  {".asciidoc", "asciidoc"},
      {".go", "golang"},      {".js", "javascript"},
      {".md", "markdown"},    {".markdown", "markdown"},
      {".mdown", "markdown"}, {".mmark", "markdown"},
      {".htm", "htmlmixed"},  {".html", "htmlmixed"},
      {".xml", "htmlmixed"},  {".rst", "rst"},
      {".yml", "yaml"},       {".yaml", "yaml"},
      {".PY", "PY"},          {".c", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    File f;
    f.Extension = std::string(c.ext);
    EXPECT_TRUE(f.GetEditor().ok());
    EXPECT_EQ(f.Language, c.want);
  }
}

TEST(GetEditorTest, SplitsTheFrontMatterOfDocumentsOnly) {
  struct Case {
    std::string_view ext, content, want_content, want_metadata;
  };
  // Front matter must start at the first byte and be closed. Metadata then keeps its delimiters
  // and the body is trimmed at both ends; otherwise Content stays untouched, leading newline
  // included. In the ".rst" row the braces inside the quoted string must not count, or the JSON
  // object would seem to end too early.
  const Case cases[] = {
      {".md", "---\ntitle: x\n---\n\nbody\n", "body", "---\ntitle: x\n---"},
      {".md", "\n---\ntitle: x\n---\nbody", "\n---\ntitle: x\n---\nbody", ""},  // not at start
      {".md", "---\ntitle: x\nno end\n", "---\ntitle: x\nno end\n", ""},
      {".adoc", "+++\ntitle = \"x\"\n+++\r\n  text  ", "text", "+++\ntitle = \"x\"\n+++"},
      {".rst", "{\"a\": \"}{\", \"b\": {\"c\": 1}}\nrest", "rest",
       "{\"a\": \"}{\", \"b\": {\"c\": 1}}"},
      {".txt", "---\ntitle: x\n---\nbody", "---\ntitle: x\n---\nbody", ""},  // not a document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    File f;
    f.Extension = std::string(c.ext);
    f.Content = std::string(c.content);
    EXPECT_TRUE(f.GetEditor().ok());
    EXPECT_EQ(f.Content, c.want_content);
    EXPECT_EQ(f.Metadata, c.want_metadata);
  }
}

TEST(ChecksumTest, DigestsInLowerCaseHex) {
  TestTree t;
  File empty;
  empty.Path = t.Write("empty", "");
  File abc;
  abc.Path = t.Write("abc", "abc");
  // An empty file still has a digest; it is not an error.
  EXPECT_EQ(*empty.Checksum("md5"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(*abc.Checksum("md5"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(*abc.Checksum("sha1"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(*abc.Checksum("sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(*abc.Checksum("sha512"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");

  // A long file goes through the digest in pieces.
  File big;
  big.Path = t.Write("big", std::string(1000000, 'a'));
  EXPECT_EQ(*big.Checksum("sha1"), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(ChecksumTest, TheFileIsOpenedBeforeTheAlgorithmIsChecked) {
  TestTree t;
  File f;
  f.Path = t.Write("x", "x");
  // Algorithm names are case-sensitive, so "SHA256" is as unknown as "crc32".
  EXPECT_EQ(f.Checksum("SHA256").status().code(), ErrInvalidOption);
  EXPECT_EQ(f.Checksum("crc32").status().code(), ErrInvalidOption);
  File missing;
  missing.Path = t.path("missing");
  // The missing file wins over the unknown algorithm, which shows that opening comes first.
  EXPECT_EQ(missing.Checksum("crc32").status().code(), std::errc::no_such_file_or_directory);
}

TEST(ChecksumTest, OnlyRegularFilesHaveADigest) {
  TestTree t;
  t.Symlink("/dev/zero", "zero");
  File dev;
  dev.Path = t.path("zero");
  // Must be refused before any reading, since the device would feed the digest without end.
  EXPECT_EQ(dev.Checksum("md5").status().code(), std::errc::invalid_argument);
  File dir;
  dir.Path = t.root();
  EXPECT_EQ(dir.Checksum("md5").status().code(), std::errc::is_a_directory);
  // Anything that opens is judged by the algorithm's name first.
  EXPECT_EQ(dir.Checksum("crc32").status().code(), ErrInvalidOption);
  // The order is open, algorithm, kind of file: the same device gave invalid_argument above, when
  // the name was a known one.
  EXPECT_EQ(dev.Checksum("crc32").status().code(), ErrInvalidOption);
}

TEST(FileJsonTest, KeysInOrderWithTheListingInline) {
  File f;
  f.Kind = "listing";
  f.Name = "d";
  f.Size = 4096;
  f.URL = "/files/d/";
  // Half a second, printed as ".5" with no trailing zeros.
  f.ModTime = Time::FromUnixUTC(1700000000, 500000000);
  // Printed in decimal as an unsigned number: 2147483648 + 493 = 2147484141.
  f.Mode = (1u << 31) | 0755;
  f.IsDir = true;
  f.Path = "/srv/d";
  f.VirtualPath = "/d";
  // Its fields appear beside the file's own, not under a key. The listing has no items, which
  // gives null rather than an empty array.
  f.Listing = std::make_shared<Listing>();
  f.Listing->Sort = "name";
  f.Listing->Order = "asc";
  EXPECT_EQ(json::Encode(f),
            "{\"kind\":\"listing\",\"name\":\"d\",\"size\":4096,\"url\":\"/files/d/\","
            "\"extension\":\"\",\"modified\":\"2023-11-14T22:13:20.5Z\",\"mode\":2147484141,"
            "\"isDir\":true,\"path\":\"/srv/d\",\"virtualPath\":\"/d\",\"type\":\"\","
            "\"items\":null,\"numDirs\":0,\"numFiles\":0,\"sort\":\"name\",\"order\":\"asc\"}");

  File text;
  text.Name = "a.md";
  text.Type = "text";
  text.Content = "body";
  text.Metadata = "---\nx: 1\n---";
  text.Language = "markdown";
  const std::string out = json::Encode(text);
  // The closing brace is part of the match, so "language" must be the last key.
  EXPECT_NE(out.find("\"type\":\"text\",\"content\":\"body\",\"metadata\":\"---\\nx: 1\\n---\","
                     "\"language\":\"markdown\"}"),
            std::string::npos)
      << out;
  // Without a Listing its keys are left out altogether, not written as null.
  EXPECT_EQ(out.find("items"), std::string::npos);
}

}  // namespace
}  // namespace vantry
