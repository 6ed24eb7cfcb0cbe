/*
 * Tests asset boxes held in memory: lookup by name, reading with a position, and the registry that
 * hands out boxes by name. A box is built from pairs of name and content. Its directories are not
 * stored but follow from the slashes in the names. Opening gives a reader with its own position,
 * which reads and seeks move.
 */
#include "http/asset_box.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

TEST(AssetBoxTest, FindStatAndList) {
  auto box = MakeMemoryAssetBox({{"index.html", "<html>"},
                                 {"static/js/app.js", "js"},
                                 {"static/manifest.json", "{}"}},
                                Time::FromUnixUTC(1000));
  EXPECT_EQ(*box->String("index.html"), "<html>");
  // A leading slash makes no difference to the lookup.
  EXPECT_EQ(*box->String("/static/js/app.js"), "js");
  EXPECT_EQ(box->Open("static").status().code(), ErrNotExist);  // a directory
  EXPECT_EQ(box->Open("missing").status().code(), ErrNotExist);

  Result<AssetInfo> dir = box->Stat("static/js");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->is_dir);
  EXPECT_EQ(dir->name, "js");
  Result<AssetInfo> file = box->Stat("static/manifest.json");
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 2);
  EXPECT_EQ(box->Stat("stat").status().code(), ErrNotExist);  // a prefix of a name is no directory

  Result<std::vector<AssetInfo>> root = box->List("");
  ASSERT_TRUE(root.ok());
  // Three files give two entries, because both names under "static" fold into one directory.
  ASSERT_EQ(root->size(), 2u);
  EXPECT_EQ((*root)[0].name, "index.html");
  EXPECT_EQ((*root)[1].name, "static");
  EXPECT_TRUE((*root)[1].is_dir);
  Result<std::vector<AssetInfo>> st = box->List("static/");
  ASSERT_TRUE(st.ok());
  ASSERT_EQ(st->size(), 2u);
  EXPECT_EQ((*st)[0].name, "js");
  EXPECT_EQ((*st)[1].name, "manifest.json");
  // Listing a file fails the same way as listing a missing name.
  EXPECT_EQ(box->List("index.html").status().code(), ErrNotExist);
  EXPECT_EQ(box->ModTime().Unix(), 1000);
}

TEST(AssetBoxTest, ReaderReadsOnFromWhereItIsPut) {
  auto box = MakeMemoryAssetBox({{"a.txt", "0123456789"}});
  Result<std::unique_ptr<AssetReader>> opened = box->Open("/a.txt");
  ASSERT_TRUE(opened.ok());
  AssetReader& r = **opened;
  EXPECT_EQ(r.Size(), 10);
  char buf[16];
  // Returns just the bytes the call delivered, so a short read shows as a shorter string and the
  // end as an empty one.
  auto read = [&](size_t n) {
    Result<size_t> got = r.Read(buf, n);
    EXPECT_TRUE(got.ok());
    return std::string(buf, got.ok() ? *got : 0);
  };
  EXPECT_EQ(read(4), "0123");
  EXPECT_EQ(read(4), "4567");
  EXPECT_EQ(read(16), "89");  // short only at the end
  EXPECT_EQ(read(16), "");
  ASSERT_TRUE(r.Seek(3).ok());
  EXPECT_EQ(read(2), "34");
  // The position may equal the size, 10, where reads give nothing. 11 and -1 are refused.
  ASSERT_TRUE(r.Seek(10).ok());
  EXPECT_EQ(read(1), "");
  EXPECT_FALSE(r.Seek(11).ok());
  EXPECT_FALSE(r.Seek(-1).ok());
  ASSERT_TRUE(r.Seek(0).ok());
  EXPECT_EQ(read(16), "0123456789");
}

TEST(AssetBoxTest, RegistryFindsBoxesByName) {
  // The registry is shared by the process, so this name must not be registered anywhere else
  // before the test.
  EXPECT_EQ(OpenAssetBox("registry-test-box").status().code(), ErrNotExist);
  auto box = MakeMemoryAssetBox({{"a", "1"}});
  RegisterAssetBox("registry-test-box", box);
  Result<std::shared_ptr<const AssetBox>> opened = OpenAssetBox("registry-test-box");
  ASSERT_TRUE(opened.ok());
  // Compares pointers: the registry gives back the same box and not a copy.
  EXPECT_EQ(*opened, box);
}

}  // namespace
}  // namespace vantry
