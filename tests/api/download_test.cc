#include "api/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/archive_reader.h"
#include "api/http_fixture.h"
#include "testing/temp_dir.h"

namespace vantry::api {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntries;
using testing::ArchiveNames;

class DownloadTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    v_->NoAuth = true;
    setRules({});
    writeFile("reports/a.txt", "alpha");
    writeFile("reports/sub/b.txt", "beta");
    writeFile("reports/private/secret.txt", "hidden");
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    HttpTest::TearDown();
  }

  void setRules(const std::vector<std::string>& disallow) {
    User def = *v_->default_user();
    def.FileSystem = v_->NewFS(def.Scope);
    def.Rules.emplace();
    refuse(def, disallow);
    v_->SetDefaultUser(def);
  }

  bool tempIsEmpty() const { return fs::is_empty(tmp_); }

  vantry::testing::TempDir tmp_dir_{"vantry-http-tmp"};
  const std::string tmp_ = tmp_dir_.path();
};

TEST_F(DownloadTest, SingleFileAttachmentOrInline) {
  Answer a = send("GET", "/api/download/reports/a.txt");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.body, "alpha");
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"a.txt\"");
  a = send("GET", "/api/download/reports/a.txt", {}, "", "inline=true");
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "inline");
  EXPECT_EQ(send("GET", "/api/download/reports/none.txt").code, 404);
}

TEST_F(DownloadTest, DirectoryArchiveInEveryFormat) {
  struct Case {
    std::string format;
    std::string filename;
  };
  const Case cases[] = {{"", "reports.zip"},          {"true", "reports.zip"},
                        {"zip", "reports.zip"},       {"tar", "reports.tar"},
                        {"targz", "reports.tar.gz"},  {"tarxz", "reports.tar.xz"},
                        {"tarbz2", "reports.tar.bz2"}};
  const std::vector<std::string> want = {"reports/",         "reports/a.txt",
                                         "reports/private/", "reports/private/secret.txt",
                                         "reports/sub/",     "reports/sub/b.txt"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Answer a = send("GET", "/api/download/reports", {}, "", "format=" + c.format);
    ASSERT_EQ(a.code, 200);
    EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"" + c.filename + "\"");
    EXPECT_EQ(ArchiveNames(a.body), want);
    EXPECT_TRUE(tempIsEmpty());
  }
  EXPECT_EQ(send("GET", "/api/download/reports", {}, "", "format=rar").code, 501);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(DownloadTest, RulesLeaveOutRefusedEntriesAndRefuseRefusedNames) {
  setRules({"/reports/private"});
  Answer a = send("GET", "/api/download/reports", {}, "", "format=tar");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(ArchiveNames(a.body), (std::vector<std::string>{"reports/", "reports/a.txt", "reports/sub/",
                                                       "reports/sub/b.txt"}));
  EXPECT_EQ(send("GET", "/api/download/reports", {}, "", "files=%2Fprivate").code, 403);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(DownloadTest, SelectedNamesStayInsideTheDirectory) {
  struct Case {
    std::string files;
    int code;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"%2Fa.txt,%2Fsub", 200, {"a.txt", "sub/", "sub/b.txt"}},
      {"/sub,/a.txt", 200, {"sub/", "sub/b.txt", "a.txt"}},
      {"%2F..%2F..%2Fa.txt", 200, {"a.txt"}},  // "/../../a.txt" is /a.txt of the directory
      {"%252e%252e%252fa.txt", 200, {"a.txt"}},
      {"/etc/passwd", 500, {}},  // names the directory's own etc/passwd, which is missing
      {"%2500", 500, {}},        // NUL
      {"%25zz", 500, {}},        // the name itself is badly escaped
      {"/none", 500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    Answer a = send("GET", "/api/download/reports", {}, "", "format=tar&files=" + c.files);
    EXPECT_EQ(a.code, c.code);
    if (c.code == 200) {
      EXPECT_EQ(ArchiveNames(a.body), c.names);
    }
    EXPECT_TRUE(tempIsEmpty());
  }
}

TEST_F(DownloadTest, ScopeRootOfDotIsCalledDownload) {
  User def = *v_->default_user();
  const std::string cwd = fs::current_path();
  fs::current_path(scope_);
  def.Scope = ".";
  def.FileSystem = v_->NewFS(".");
  v_->SetDefaultUser(def);
  Answer a = send("GET", "/api/download/", {}, "", "format=tar");
  fs::current_path(cwd);
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"download.tar\"");
}

TEST(AttachmentDispositionTest, LineBreaksAndQuotesCannotEscapeTheHeader) {
  EXPECT_EQ(AttachmentDisposition("a b.txt"), "attachment; filename=\"a b.txt\"");
  EXPECT_EQ(AttachmentDisposition("ünï.txt"), "attachment; filename=\"ünï.txt\"");
  EXPECT_EQ(AttachmentDisposition("a\r\nSet-Cookie: x=1.txt"),
            "attachment; filename=\"a__Set-Cookie: x=1.txt\"");
  EXPECT_EQ(AttachmentDisposition("q\"uote"), "attachment; filename=\"q_uote\"");
}

TEST_F(DownloadTest, FileNamedWithALineBreak) {
  writeFile("reports/x\r\nEvil: 1", "data");
  Answer a = send("GET", "/api/download/reports/x\r\nEvil: 1");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Disposition"), "attachment; filename=\"x__Evil: 1\"");
  EXPECT_FALSE(a.headers.Has("Evil"));
}

std::string hexDigest(const char* algo, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_get_digestbyname(algo), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    out += buf;
  }
  return out;
}

TEST_F(DownloadTest, Checksums) {
  for (const char* algo : {"md5", "sha1", "sha256", "sha512"}) {
    SCOPED_TRACE(algo);
    Answer a = send("GET", "/api/checksum/reports/a.txt", {}, "", std::string("algo=") + algo);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, hexDigest(algo, "alpha"));
  }
  EXPECT_EQ(send("GET", "/api/checksum/reports/a.txt", {}, "", "algo=SHA256").code, 400);
  EXPECT_EQ(send("GET", "/api/checksum/reports/a.txt").code, 400);
  EXPECT_EQ(send("GET", "/api/checksum/reports", {}, "", "algo=md5").code, 500);
  EXPECT_EQ(send("GET", "/api/checksum/reports/none", {}, "", "algo=md5").code, 404);
}

}  // namespace
}  // namespace vantry::api
