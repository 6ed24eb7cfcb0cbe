/*
 * Writes archives of a small directory tree in the supported formats and checks what went into
 * them. The fixture builds the tree in a temporary directory; the parameterized tests run once per
 * format and read the result back through libarchive, which detects the format itself. The zip,
 * gzip and pax tests look at raw bytes instead, through slurp and the little-endian and tar
 * helpers, because they check header fields that readBack does not return. Further tests cover
 * very deep trees and the mapping of format names.
 */
#include "api/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "api/archive_reader.h"
#include "fileutils/deep_tree.h"
#include "fileutils/protected_file.h"
#include "testing/temp_dir.h"
#include "testing/test_tree.h"

namespace vantry::api {
namespace {

using testing::ArchiveEntryName;

namespace fs = std::filesystem;

// The TEST_F tests share this fixture for its tree but choose their format themselves; GetParam
// may be called only from TEST_P tests.
class ArchiveTest : public ::testing::TestWithParam<ArchiveFormat> {
 protected:
  // The names are chosen for their bytes: B (0x42) sorts before a (0x61), and the umlaut (0xc3
  // 0xbc) after every ASCII name. The private directory has a nested level so that refusing it can
  // be seen to drop the whole subtree.
  void SetUp() override {
    fs::create_directories(root_ + "/reports/sub");
    fs::create_directories(root_ + "/reports/private/deep");
    write("reports/a.txt", "alpha alpha alpha alpha alpha alpha");
    write("reports/B.txt", "upper first");
    write("reports/\xc3\xbc.txt", "umlaut");
    write("reports/photo.JPG", "not really a jpeg");
    write("reports/sub/c.txt", "gamma");
    write("reports/private/secret.txt", "hidden");
    write("reports/private/deep/x.txt", "hidden too");
    fs::create_symlink("a.txt", root_ + "/reports/link");
  }
  void write(const std::string& rel, const std::string& content) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }

  struct Entry {
    std::string name;
    std::string content;
    mode_t type;
    std::string link;
  };

  // Reads entries in archive order, whatever the format or compression. A warning still yields a
  // usable entry, so the loop goes on after ARCHIVE_WARN and ends at the end of the archive or at
  // an error.
  std::vector<Entry> readBack(const std::string& path) {
    // Names beyond ASCII read back only in a UTF-8 locale; the writer itself needs none.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    struct archive* a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
    std::vector<Entry> out;
    struct archive_entry* e;
    for (int r; (r = archive_read_next_header(a, &e)) == ARCHIVE_OK || r == ARCHIVE_WARN;) {
      // archive_entry_symlink answers null for an entry that is no symbolic link, and a
      // std::string must not be built from null.
      Entry entry{ArchiveEntryName(e), "", archive_entry_filetype(e),
                  archive_entry_symlink(e) ? archive_entry_symlink(e) : ""};
      char buf[4096];
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) entry.content.append(buf, n);
      out.push_back(entry);
    }
    archive_read_free(a);
    return out;
  }

  vantry::testing::TempDir tmp_{"vantry-archive-test"};
  // Initialized from tmp_, so it has to stay declared after it. Tests write their output directly
  // under root_, beside reports, which keeps the archive out of the tree being archived.
  const std::string root_ = tmp_.path();
};

TEST_P(ArchiveTest, WalksInByteOrderAndLeavesOutRefusedTrees) {
  const std::string out = root_ + "/out";
  std::vector<ArchiveSource> sources = {{root_ + "/reports", "/reports"}};
  // The filter is given the second path of a source, not the one on disk. rfind with position 0
  // matches only at the start, so /reports/private and everything below it is refused.
  ArchiveFilter filter = [](const std::string& v) { return v.rfind("/reports/private", 0) != 0; };
  ASSERT_TRUE(WriteArchive(GetParam(), sources, filter, out).ok());

  std::vector<Entry> entries = readBack(out);
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  // Directories carry a trailing slash and come before their contents. Nothing under private
  // appears, not even the directory itself.
  const std::vector<std::string> want = {
      "reports/",          "reports/B.txt", "reports/a.txt",     "reports/link",
      "reports/photo.JPG", "reports/sub/",  "reports/sub/c.txt", "reports/\xc3\xbc.txt"};
  EXPECT_EQ(names, want);
  std::map<std::string, Entry> by_name;
  for (const Entry& e : entries) by_name[e.name] = e;
  EXPECT_EQ(by_name["reports/a.txt"].content, "alpha alpha alpha alpha alpha alpha");
  EXPECT_EQ(by_name["reports/sub/c.txt"].content, "gamma");
  EXPECT_EQ(by_name["reports/sub/"].type, static_cast<mode_t>(AE_IFDIR));
  EXPECT_EQ(by_name["reports/link"].type, static_cast<mode_t>(AE_IFLNK));
  EXPECT_EQ(by_name["reports/link"].link, "a.txt");
}

TEST_P(ArchiveTest, SourcesKeepTheirOrderAndFilesTheirBaseName) {
  const std::string out = root_ + "/out";
  // The directory is named before the file although a.txt sorts first, so sorting across sources
  // would show in the result.
  std::vector<ArchiveSource> sources = {{root_ + "/reports/sub", "/reports/sub"},
                                        {root_ + "/reports/a.txt", "/reports/a.txt"}};
  ASSERT_TRUE(WriteArchive(GetParam(), sources, nullptr, out).ok());
  std::vector<std::string> names;
  for (const Entry& e : readBack(out)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sub/", "sub/c.txt", "a.txt"}));
}

TEST_P(ArchiveTest, MissingSourceFails) {
  std::vector<ArchiveSource> sources = {{root_ + "/reports/nothing", "/reports/nothing"}};
  EXPECT_FALSE(WriteArchive(GetParam(), sources, nullptr, root_ + "/out").ok());
}

TEST_P(ArchiveTest, LeavesOutTheServersFilesAndLinksToThem) {
  write("reports/vantry.db", "the signing key");
  const std::string db = root_ + "/reports/vantry.db";
  // A second name for the same file, so comparing paths alone would not recognize it.
  ASSERT_EQ(::link(db.c_str(), (root_ + "/reports/sub/hard").c_str()), 0);
  fs::create_symlink(db, root_ + "/reports/soft");
  const vantry::testing::ProtectedFile guard(db);
  const std::string out = root_ + "/out";
  // The sub directory is given both on its own and within reports, so the hard link is met at two
  // depths. The ordinary file between them checks that such a source does not upset the others.
  std::vector<ArchiveSource> sources = {{root_ + "/reports/sub", "/reports/sub"},
                                        {root_ + "/reports/a.txt", "/reports/a.txt"},
                                        {root_ + "/reports", "/reports"}};
  ASSERT_TRUE(WriteArchive(GetParam(), sources, nullptr, out).ok());
  for (const Entry& e : readBack(out)) {
    EXPECT_EQ(e.name.find("vantry.db"), std::string::npos);
    EXPECT_EQ(e.name.find("hard"), std::string::npos);
    EXPECT_EQ(e.name.find("soft"), std::string::npos);
    // Catches the protected content under whatever name it might have been stored.
    EXPECT_NE(e.content, "the signing key") << e.name;
  }
  // Named as a source of its own, it is as missing as a name that does not exist.
  for (const char* name : {"/reports/vantry.db", "/reports/soft"}) {
    sources = {{root_ + name, name}};
    EXPECT_EQ(WriteArchive(GetParam(), sources, nullptr, out).code(),
              std::errc::no_such_file_or_directory)
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveTest,
                         ::testing::Values(ArchiveFormat::kZip, ArchiveFormat::kTar,
                                           ArchiveFormat::kTarGz, ArchiveFormat::kTarXz,
                                           ArchiveFormat::kTarBz2));

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Reads two bytes, low byte first: 0x34 0x12 gives 0x1234. The casts to unsigned char matter where
// char is signed, as a byte from 0x80 up would otherwise be sign-extended and spoil the upper
// bits. The caller makes sure that at + 1 lies within s.
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The upper half is widened before the shift, because a uint16_t would be promoted to int and
// values from 0x8000 up would not fit after shifting by 16.
uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(le16(s, at)) | (static_cast<uint32_t>(le16(s, at + 2)) << 16);
}

TEST_F(ArchiveTest, ZipStoresMediaAndDeflatesTheRest) {
  const std::string out = root_ + "/out.zip";
  ASSERT_TRUE(
      WriteArchive(ArchiveFormat::kZip, {{root_ + "/reports", "/reports"}}, nullptr, out).ok());
  const std::string zip = slurp(out);
  std::map<std::string, uint16_t> method;
  std::map<std::string, uint16_t> flags;
  std::map<std::string, uint32_t> external;
  // Central directory records: signature, method at 10, name length at 28, external at 38.
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
       at = zip.find("PK\x01\x02", at + 4)) {
    // The fixed part of a central directory record is 46 bytes long, and the name follows it
    // directly.
    const std::string name = zip.substr(at + 46, le16(zip, at + 28));
    method[name] = le16(zip, at + 10);
    flags[name] = le16(zip, at + 8);
    external[name] = le32(zip, at + 38);
  }
  // Method 0 is stored and 8 is deflate. The upper-case extension also shows that the choice
  // ignores case.
  EXPECT_EQ(method["reports/photo.JPG"], 0);
  // Bit 11 of the flags (0x800) declares the name to be UTF-8; the plain ASCII name below goes
  // without it.
  EXPECT_EQ(flags["reports/\xc3\xbc.txt"] & 0x800, 0x800) << "UTF-8 name";
  EXPECT_EQ(flags["reports/a.txt"] & 0x800, 0);
  EXPECT_EQ(method["reports/a.txt"], 8);
  EXPECT_EQ(method["reports/"], 0);
  // The upper 16 bits hold the Unix mode. Shifting binds tighter than &, so 0x81a40000 becomes
  // 0x81a4 and, masked with S_IFMT, 0x8000, a regular file.
  EXPECT_EQ(external["reports/a.txt"] >> 16 & S_IFMT, static_cast<uint32_t>(S_IFREG));
  EXPECT_EQ(external["reports/sub/"] >> 16 & S_IFMT, static_cast<uint32_t>(S_IFDIR));
}

TEST_F(ArchiveTest, GzipHeaderCarriesNoTimeAndNoSystem) {
  const std::string out = root_ + "/out.tgz";
  ASSERT_TRUE(
      WriteArchive(ArchiveFormat::kTarGz, {{root_ + "/reports", "/reports"}}, nullptr, out).ok());
  const std::string gz = slurp(out);
  // The fixed gzip header takes 10 bytes; asserting the size first keeps the indexing below in
  // range.
  ASSERT_GT(gz.size(), 10u);
  EXPECT_EQ(gz.substr(0, 3), std::string("\x1f\x8b\x08", 3));
  EXPECT_EQ(gz[3], 0) << "no name or other optional field";
  // Bytes 4 to 7 are the modification time, where 0 means none is given; byte 9 names the system,
  // where 255 stands for unknown.
  EXPECT_EQ(le32(gz, 4), 0u);
  EXPECT_EQ(static_cast<unsigned char>(gz[9]), 255);
}

// The extended records of each tar entry, keyed by the entry's ustar name field.
std::map<std::string, std::map<std::string, std::string>> paxRecords(const std::string& tar) {
  std::map<std::string, std::map<std::string, std::string>> out;
  std::map<std::string, std::string> pending;
  for (size_t at = 0; at + 512 <= tar.size();) {
    // Going through c_str cuts the field at its first NUL. An empty name is the zero block that
    // ends the archive.
    const std::string name = tar.substr(at, 100).c_str();
    if (name.empty()) break;
    const size_t size = std::stoul(tar.substr(at + 124, 12).c_str(), nullptr, 8);
    const char type = tar[at + 156];
    const std::string body = tar.substr(at + 512, size);
    // Contents are padded to whole 512-byte blocks: size 0 adds nothing, 1 and 512 add 512, and
    // 513 adds 1024.
    at += 512 + (size + 511) / 512 * 512;
    if (type != 'x') {
      // An x header describes the entry after it, so its records wait in pending until that entry
      // comes. The exchange also empties pending, so they cannot carry over to a later entry.
      out[name] = std::exchange(pending, {});
      continue;
    }
    // Records: "<length> <key>=<value>\n", the length counting the whole record.
    for (size_t r = 0; r < body.size();) {
      const size_t space = body.find(' ', r);
      const size_t len = std::stoul(body.substr(r, space - r));
      // The 2 stands for the space and the final newline. In "12 path=abc\n" the space is at 2 and
      // the length is 12, which leaves 12 - 2 - 2 = 8 characters, "path=abc".
      const std::string record = body.substr(space + 1, len - (space - r) - 2);
      const size_t eq = record.find('=');
      pending[record.substr(0, eq)] = record.substr(eq + 1);
      r += len;
    }
  }
  return out;
}

// GNU tar warns about "hdrcharset" on every entry that carries it, so only a name that is no
// UTF-8 says its bytes are binary; the server runs in the C locale, where every name beyond ASCII
// used to get it.
TEST_F(ArchiveTest, TarMarksOnlyNamesThatAreNoUTF8AsBinary) {
  // The byte 0xff occurs nowhere in valid UTF-8, so this name can only be passed on as raw bytes.
  write("reports/\xff.txt", "latin-1");
  fs::create_symlink("\xc3\xbc.txt", root_ + "/reports/\xc3\xa9");
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string that the first one returned.
  const std::string saved = old != nullptr ? old : "C";
  std::setlocale(LC_CTYPE, "C");
  const std::string out = root_ + "/out.tar";
  ASSERT_TRUE(
      WriteArchive(ArchiveFormat::kTar, {{root_ + "/reports", "/reports"}}, nullptr, out).ok());
  std::setlocale(LC_CTYPE, saved.c_str());

  std::map<std::string, std::string> utf8_file, utf8_link, binary;
  for (const auto& [ustar, records] : paxRecords(slurp(out))) {
    // An entry without a path record has a name that fits the plain header, so it needs no
    // character set either.
    if (records.count("path") == 0) {
      EXPECT_EQ(records.count("hdrcharset"), 0u) << ustar;
      continue;
    }
    const std::string& path = records.at("path");
    if (path == "reports/\xc3\xbc.txt") utf8_file = records;
    if (path == "reports/\xc3\xa9") utf8_link = records;
    if (path == "reports/\xff.txt") binary = records;
  }
  EXPECT_EQ(utf8_file.count("hdrcharset"), 0u);
  EXPECT_EQ(utf8_link.count("hdrcharset"), 0u);
  EXPECT_EQ(utf8_link["linkpath"], "\xc3\xbc.txt");
  EXPECT_EQ(binary["hdrcharset"], "BINARY");
}

TEST_F(ArchiveTest, DeepTreesAreWalkedAsFarAsPathsReach) {
  struct Case {
    size_t depth;
    bool whole;  // else a level that no path can name fails the archive
  };
  const Case cases[] = {
      {1500, true},
      {vantry::testing::kDeepLevels, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    vantry::testing::DeepTree tree(root_ + "/work", c.depth, "leaf.txt");
    const std::string out = root_ + "/deep.tar";
    Status s;
    {
      // With 64 descriptors and a small stack, a walk that kept a directory open or a large frame
      // for each of 1500 levels would fail. The inner block lifts the descriptor limit before the
      // archive is read back.
      vantry::testing::DescriptorLimit few(64);
      vantry::testing::RunOnStack(vantry::testing::kSmallStack, [&] {
        s = WriteArchive(ArchiveFormat::kTar, {{tree.top(), "/work/deep"}}, nullptr, out);
      });
    }
    if (c.whole) {
      ASSERT_TRUE(s.ok()) << s.message();
      std::vector<Entry> entries = readBack(out);
      // Depth 1500 gives 1502 entries, the last of them the leaf file.
      EXPECT_EQ(entries.size(), c.depth + 2);
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().name, "deep/" + tree.LeafRel());
    } else {
      EXPECT_EQ(s.code(), std::errc::filename_too_long) << s.message().substr(0, 200);
    }
  }
}

TEST(ArchiveFormatTest, NamesAndExtensions) {
  struct Case {
    std::string_view name;
    std::optional<ArchiveFormat> want;
  };
  const Case cases[] = {
      {"", ArchiveFormat::kZip},
      {"true", ArchiveFormat::kZip},
      {"zip", ArchiveFormat::kZip},
      {"tar", ArchiveFormat::kTar},
      {"targz", ArchiveFormat::kTarGz},
      {"tarxz", ArchiveFormat::kTarXz},
      {"tarbz2", ArchiveFormat::kTarBz2},
      {"rar", std::nullopt},
      {"ZIP", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArchiveFormatFromName(c.name), c.want);
  }
  EXPECT_EQ(ArchiveExtension(ArchiveFormat::kTarBz2), ".tar.bz2");
  EXPECT_TRUE(ZipStoresUncompressed("photo.JPG"));
  EXPECT_TRUE(ZipStoresUncompressed("x.tar.gz"));
  EXPECT_FALSE(ZipStoresUncompressed("notes.txt"));
  // Without a dot, "jpg" is a whole file name and not an extension.
  EXPECT_FALSE(ZipStoresUncompressed("jpg"));
}

}  // namespace
}  // namespace vantry::api
