#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/archive_reader.h"
#include "api/http_fixture.h"
#include "base/time.h"
#include "core/json.h"
#include "core/store.h"
#include "fileutils/fileutils.h"

namespace vantry::api {
namespace {

using testing::ArchiveNames;

class ShareTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    v_->Assets = MakeMemoryAssetBox({
        {"index.html", "shell"},
        {"static/share/index.html",
         "<h1>{{ .File.Name }}</h1>{{ if .File.IsDir }}dir{{ else }}file{{ end }} {{ .BaseURL }}"},
        {"static/share/404.html", "<p>gone {{ .BaseURL }}</p>"},
    });
    writeFile("pub/a.txt", "alpha");
    writeFile("private/secret.txt", "hidden");
    owner_ = addUser("owner", "pw");
    token_ = signIn("owner", "pw");
  }

  Answer api(std::string method, std::string path, std::string query = "") {
    return send(std::move(method), "/api/share" + path, {{"Authorization", "Bearer " + token_}}, "",
                std::move(query));
  }

  // Makes a permanent link of path and answers its hash.
  std::string share(const std::string& path) {
    Answer a = api("POST", path);
    EXPECT_EQ(a.code, 200);
    ShareLink link;
    EXPECT_TRUE(json::Decode(a.body, link).ok()) << a.body;
    return link.Hash;
  }

  void disallow(const std::string& path) {
    Result<User> u = store_->Users->Get(owner_.ID, v_->NewFS);
    ASSERT_TRUE(u.ok());
    refuse(*u, {path});
    ASSERT_TRUE(store_->Users->Save(*u).ok());
  }

  User owner_;
  std::string token_;
};

TEST_F(ShareTest, PermanentLinkIsMadeOnceThenReused) {
  Answer a = api("POST", "/pub/a.txt");
  ASSERT_EQ(a.code, 200);
  ShareLink link;
  ASSERT_TRUE(json::Decode(a.body, link).ok());
  EXPECT_EQ(link.Hash.size(), 64u);
  EXPECT_EQ(link.Path, fileutils::JoinPath(scope_, "/pub/a.txt"));
  EXPECT_FALSE(link.Expires);
  EXPECT_NE(a.body.find("\"expireDate\":\"0001-01-01T00:00:00Z\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"userID\":" + std::to_string(owner_.ID)), std::string::npos) << a.body;

  a = api("POST", "/pub/a.txt");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.body, "/share/" + link.Hash);
  a = api("GET", "/pub/a.txt/");  // "/a" and "/a/" name the same item
  EXPECT_EQ(a.code, 200);
  EXPECT_NE(a.body.find(link.Hash), std::string::npos);
}

TEST_F(ShareTest, ExpiryUnitsAndBadCounts) {
  struct Case {
    std::string query;
    int64_t seconds;
  };
  const Case cases[] = {{"expires=2&unit=days", 2 * 86400},
                        {"expires=2&unit=hours", 7200},
                        {"expires=2", 7200},
                        {"expires=%2B3&unit=minutes", 180},
                        {"expires=5&unit=seconds", 5},
                        {"expires=2&unit=Days", 7200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const int64_t before = Time::Now().Unix();
    Answer a = api("POST", "/pub/a.txt", c.query);
    ASSERT_EQ(a.code, 200);
    ShareLink link;
    ASSERT_TRUE(json::Decode(a.body, link).ok());
    EXPECT_TRUE(link.Expires);
    EXPECT_GE(link.ExpireDate.Unix(), before + c.seconds);
    EXPECT_LE(link.ExpireDate.Unix(), Time::Now().Unix() + c.seconds);
  }
  EXPECT_EQ(api("POST", "/pub/other", "expires=abc").code, 500);
  EXPECT_EQ(api("POST", "/pub/other", "expires=99999999999").code, 500);
  EXPECT_EQ(store_->Share->GetByPath(fileutils::JoinPath(scope_, "/pub/other")).status().code(),
            ErrNotExist);
}

TEST_F(ShareTest, ListingDeletesExpiredLinks) {
  ASSERT_EQ(api("POST", "/pub/a.txt", "expires=-1").code, 200);
  ASSERT_EQ(api("POST", "/pub/a.txt", "expires=0&unit=seconds").code, 200);
  EXPECT_EQ(api("GET", "/pub/a.txt").code, 404);
  EXPECT_EQ(store_->Share->GetByPath(fileutils::JoinPath(scope_, "/pub/a.txt")).status().code(),
            ErrNotExist);
  const std::string hash = share("/pub/a.txt");
  ASSERT_EQ(api("POST", "/pub/a.txt", "expires=-1").code, 200);
  Answer a = api("GET", "/pub/a.txt");
  ASSERT_EQ(a.code, 200);
  std::vector<ShareLink> links;
  ASSERT_TRUE(json::Decode(a.body, links).ok());
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].Hash, hash);
}

TEST_F(ShareTest, DeleteAndThePublicPage) {
  const std::string hash = share("/pub/a.txt");
  Answer a = send("GET", "/share/" + hash);
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.body, "<h1>a.txt</h1>file ");
  EXPECT_EQ(a.headers.Get("Content-Type"), "text/html; charset=utf-8");
  a = send("GET", "/share/" + hash, {}, "", "dl=1");
  EXPECT_EQ(a.body, "alpha");
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"a.txt\"");
  EXPECT_EQ(send("GET", "/share/" + hash + "/more").code, 404);

  EXPECT_EQ(api("DELETE", "/" + hash).code, 200);
  EXPECT_EQ(api("DELETE", "/" + hash).code, 404);
  a = send("GET", "/share/" + hash);
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "<p>gone </p>");
  EXPECT_EQ(api("PUT", "/pub").code, 501);
}

TEST_F(ShareTest, ItemGoneDeletesTheLink) {
  const std::string hash = share("/pub/a.txt");
  std::filesystem::remove(scope_ + "/pub/a.txt");
  Answer a = send("GET", "/share/" + hash);
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "Not Found\n");
  EXPECT_EQ(store_->Share->Get(hash).status().code(), ErrNotExist);
}

TEST_F(ShareTest, PathsWithANulNameNothing) {
  const std::string nul(1, '\0');
  EXPECT_EQ(api("POST", "/pub" + nul + "x").code, 404);
  EXPECT_EQ(api("GET", "/pub" + nul + "x").code, 404);
  ShareLink odd;
  odd.Hash = std::string(64, 'b');
  odd.Path = fileutils::JoinPath(scope_, "/pub") + nul + "x";
  ASSERT_TRUE(store_->Share->Save(odd).ok());
  EXPECT_EQ(send("GET", "/share/" + odd.Hash, {}, "", "dl=1").code, 404);
}

TEST_F(ShareTest, PathsStayInsideTheScope) {
  for (const char* path : {"/../../pub/a.txt", "/pub/../../../pub/a.txt"}) {
    SCOPED_TRACE(path);
    Answer a = api("POST", path);
    ASSERT_EQ(a.code, 200);
    ShareLink link;
    if (json::Decode(a.body, link).ok()) {
      EXPECT_EQ(link.Path, fileutils::JoinPath(scope_, "/pub/a.txt"));
    } else {
      EXPECT_NE(a.body.find("/share/"), std::string::npos);
    }
  }
}

TEST_F(ShareTest, LinksServeOnlyWhatTheirMakerMaySee) {
  const std::string hash = share("/");
  for (const char* format : {"zip", "tar", "targz"}) {
    SCOPED_TRACE(format);
    Answer a = send("GET", "/share/" + hash, {}, "", std::string("dl=1&format=") + format);
    ASSERT_EQ(a.code, 200);
    const std::vector<std::string> names = ArchiveNames(a.body);
    EXPECT_NE(
        std::find(names.begin(), names.end(), fileutils::BaseName(scope_) + "/private/secret.txt"),
        names.end());
  }

  // A rule added after the link was made holds from the next visit on.
  disallow("/private");
  for (const char* format : {"zip", "tar", "targz"}) {
    SCOPED_TRACE(format);
    Answer a = send("GET", "/share/" + hash, {}, "", std::string("dl=1&format=") + format);
    ASSERT_EQ(a.code, 200);
    for (const std::string& name : ArchiveNames(a.body)) {
      EXPECT_EQ(name.find("/private"), std::string::npos) << name;
    }
  }
  EXPECT_EQ(send("GET", "/share/" + hash, {}, "", "dl=1&files=%252Fprivate").code, 403);

  // A link whose item itself is refused now is gone for visitors, page and download alike.
  const std::string pub = share("/pub/a.txt");
  disallow("/pub");
  for (const char* query : {"", "dl=1"}) {
    SCOPED_TRACE(query);
    Answer a = send("GET", "/share/" + pub, {}, "", query);
    EXPECT_EQ(a.code, 404);
    EXPECT_EQ(a.body, "<p>gone </p>");
  }
}

TEST_F(ShareTest, AccountsSeeAndReuseOnlyTheirOwnLinks) {
  // The owner's link of "/" opens all the owner may see; another account, whose rules may refuse
  // some of it, must not learn its hash.
  const std::string owners = share("/");
  ShareLink old;  // from before links named their maker: served whole
  old.Hash = std::string(64, '0');
  old.Path = fileutils::JoinPath(scope_, "/");
  ASSERT_TRUE(store_->Share->Save(old).ok());
  addUser("other", "pw");
  const std::string owner_token = token_;
  token_ = signIn("other", "pw");

  EXPECT_EQ(api("GET", "/").code, 404);
  Answer a = api("POST", "/");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.body.find(owners), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find(old.Hash), std::string::npos) << a.body;
  ShareLink mine;
  ASSERT_TRUE(json::Decode(a.body, mine).ok()) << a.body;
  EXPECT_EQ(api("POST", "/").body, "/share/" + mine.Hash);
  a = api("GET", "/");
  EXPECT_NE(a.body.find(mine.Hash), std::string::npos);
  EXPECT_EQ(a.body.find(owners), std::string::npos);

  token_ = owner_token;
  a = api("GET", "/");
  EXPECT_NE(a.body.find(owners), std::string::npos);
  EXPECT_EQ(a.body.find(mine.Hash), std::string::npos);
  EXPECT_EQ(a.body.find(old.Hash), std::string::npos);

  addUser("boss", "pw", /*admin=*/true);
  token_ = signIn("boss", "pw");
  a = api("GET", "/");
  EXPECT_NE(a.body.find(old.Hash), std::string::npos) << "administrators see links of no maker";
  EXPECT_EQ(a.body.find(owners), std::string::npos);
}

TEST_F(ShareTest, LinkOfADeletedAccountIsGone) {
  const std::string hash = share("/pub/a.txt");
  ASSERT_TRUE(store_->Users->Delete(owner_.ID).ok());
  Answer a = send("GET", "/share/" + hash, {}, "", "dl=1");
  EXPECT_EQ(a.code, 404);
  EXPECT_EQ(a.body, "<p>gone </p>");
}

TEST_F(ShareTest, LinkWithoutMakerIsServedWhole) {
  disallow("/private");
  ShareLink old;
  old.Hash = std::string(64, 'a');
  old.Path = fileutils::JoinPath(scope_, "/");
  ASSERT_TRUE(store_->Share->Save(old).ok());
  Answer a = send("GET", "/share/" + old.Hash, {}, "", "dl=1&format=tar");
  ASSERT_EQ(a.code, 200);
  const std::vector<std::string> names = ArchiveNames(a.body);
  EXPECT_NE(
      std::find(names.begin(), names.end(), fileutils::BaseName(scope_) + "/private/secret.txt"),
      names.end());
}

}  // namespace
}  // namespace vantry::api
