#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/http_fixture.h"
#include "core/json.h"
#include "core/password.h"

namespace vantry::api {
namespace {

class UsersTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    admin_ = addUser("admin", "pw", /*admin=*/true);
    bob_ = addUser("bob", "pw");
    admin_token_ = signIn("admin", "pw");
    bob_token_ = signIn("bob", "pw");
  }

  Answer as(const std::string& token, std::string method, std::string path, std::string body = "") {
    return send(std::move(method), "/api/users" + path, {{"Authorization", "Bearer " + token}},
                std::move(body));
  }

  User stored(int32_t id) {
    Result<User> u = store_->Users->Get(id, v_->NewFS);
    EXPECT_TRUE(u.ok());
    return u.ok() ? *u : User();
  }

  User admin_, bob_;
  std::string admin_token_, bob_token_;
};

TEST_F(UsersTest, ReadingAccountsNeverShowsAPassword) {
  Answer a = as(admin_token_, "GET", "/");
  ASSERT_EQ(a.code, 200);
  std::vector<User> users;
  ASSERT_TRUE(json::Decode(a.body, users).ok());
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].ID, admin_.ID);
  EXPECT_EQ(users[1].ID, bob_.ID);
  for (const User& u : users) EXPECT_EQ(u.Password, "");

  a = as(admin_token_, "GET", "/" + std::to_string(bob_.ID));
  EXPECT_EQ(a.code, 200);
  EXPECT_NE(a.body.find("\"password\":\"\""), std::string::npos);
  a = as(admin_token_, "GET", "/base");
  EXPECT_EQ(a.code, 200);
  EXPECT_NE(a.body.find("\"ID\":0"), std::string::npos);
  EXPECT_EQ(as(admin_token_, "GET", "/999").code, 404);
  EXPECT_EQ(as(admin_token_, "GET", "/abc").code, 500);
  EXPECT_EQ(as(admin_token_, "PATCH", "/").code, 501);
}

TEST_F(UsersTest, NonAdministratorsReachOnlyTheirOwnAccount) {
  EXPECT_EQ(as(bob_token_, "GET", "/").code, 403);
  EXPECT_EQ(as(bob_token_, "GET", "/" + std::to_string(bob_.ID)).code, 403);
  EXPECT_EQ(as(bob_token_, "POST", "/", "junk").code, 403);
  EXPECT_EQ(as(bob_token_, "DELETE", "/" + std::to_string(admin_.ID)).code, 403);
  const std::string change =
      R"({"what":"user","which":"partial","data":{"css":"x","locale":"de","viewMode":"list"}})";
  EXPECT_EQ(as(bob_token_, "PUT", "/" + std::to_string(admin_.ID), change).code, 403);
  EXPECT_EQ(stored(admin_.ID).Locale, "");

  // "partial" changes exactly three fields, whatever else "data" carries.
  const std::string sneaky =
      R"({"what":"user","which":"partial","data":{"css":"c","locale":"de","viewMode":"mosaic",)"
      R"("admin":true,"filesystem":"/","allowCommands":true}})";
  EXPECT_EQ(as(bob_token_, "PUT", "/" + std::to_string(bob_.ID), sneaky).code, 200);
  User b = stored(bob_.ID);
  EXPECT_EQ(b.CSS, "c");
  EXPECT_EQ(b.Locale, "de");
  EXPECT_EQ(b.ViewMode, "mosaic");
  EXPECT_FALSE(b.Admin);
  EXPECT_EQ(b.Scope, scope_);
  EXPECT_FALSE(b.AllowCommands);

  const std::string all =
      R"({"what":"user","which":"all","data":{"username":"bob","filesystem":")" + scope_ +
      R"(","admin":true}})";
  EXPECT_EQ(as(bob_token_, "PUT", "/" + std::to_string(bob_.ID), all).code, 403);
  EXPECT_FALSE(stored(bob_.ID).Admin);
}

TEST_F(UsersTest, Passwords) {
  const std::string id = "/" + std::to_string(bob_.ID);
  EXPECT_EQ(
      as(bob_token_, "PUT", id, R"({"what":"user","which":"password","data":{"password":""}})")
          .code,
      400);
  EXPECT_EQ(
      as(bob_token_, "PUT", id, R"({"what":"user","which":"password","data":{"password":"new"}})")
          .code,
      200);
  EXPECT_TRUE(CheckPasswordHash("new", stored(bob_.ID).Password));

  User b = stored(bob_.ID);
  b.LockPassword = true;
  ASSERT_TRUE(store_->Users->Save(b).ok());
  EXPECT_EQ(
      as(bob_token_, "PUT", id, R"({"what":"user","which":"password","data":{"password":"x"}})")
          .code,
      403);
  EXPECT_EQ(
      as(admin_token_, "PUT", id, R"({"what":"user","which":"password","data":{"password":"y"}})")
          .code,
      200);
  EXPECT_TRUE(CheckPasswordHash("y", stored(bob_.ID).Password));
}

TEST_F(UsersTest, CreateChangeAndDelete) {
  const std::string scope = scope_ + "/homes/carol";
  const std::string make = R"({"what":"user","which":"new","data":{"ID":77,"username":"carol",)"
                           R"("password":"pw","filesystem":")" +
                           scope + R"(","viewMode":"list"}})";
  Answer a = as(admin_token_, "POST", "/", make);
  ASSERT_EQ(a.code, 201);
  const std::string location = a.headers.Get("Location");
  ASSERT_EQ(location.rfind("/settings/users/", 0), 0u);
  const int32_t id = std::stoi(location.substr(16));
  EXPECT_NE(id, 77);
  EXPECT_TRUE(std::filesystem::is_directory(scope));
  User c = stored(id);
  EXPECT_EQ(c.ViewMode, "mosaic");
  EXPECT_TRUE(CheckPasswordHash("pw", c.Password));
  ASSERT_TRUE(c.Rules.has_value());
  EXPECT_TRUE(c.Rules->empty());

  EXPECT_EQ(as(admin_token_, "POST", "/", make).code, 409);
  EXPECT_EQ(as(admin_token_, "POST", "/1", make).code, 405);
  writeFile("plainfile", "x");
  struct Case {
    std::string data;
    int want;
  };
  const Case bad[] = {
      {R"({"username":"","password":"p","filesystem":"/tmp"})", 400},
      {R"({"username":"d","password":"p","filesystem":""})", 400},
      {R"({"username":"d","password":"","filesystem":"/tmp"})", 400},
      {R"({"username":"d","password":"p","filesystem":")" + scope_ + R"(/plainfile"})", 400},
  };
  for (const Case& b : bad) {
    SCOPED_TRACE(b.data);
    EXPECT_EQ(
        as(admin_token_, "POST", "/", R"({"what":"user","which":"new","data":)" + b.data + "}")
            .code,
        b.want);
  }
  EXPECT_EQ(as(admin_token_, "POST", "/", R"({"what":"settings","data":{}})").code, 400);
  EXPECT_EQ(as(admin_token_, "POST", "/", R"({"what":"user"})").code, 400);
  EXPECT_EQ(as(admin_token_, "POST", "/", "").code, 400);

  // "all" keeps the stored password when none is sent, and takes everything else as sent.
  const std::string all =
      R"({"what":"user","which":"all","data":{"username":"carol2","filesystem":")" + scope +
      R"(","admin":true,"password":""}})";
  EXPECT_EQ(as(admin_token_, "PUT", "/" + std::to_string(id), all).code, 200);
  c = stored(id);
  EXPECT_EQ(c.Username, "carol2");
  EXPECT_TRUE(c.Admin);
  EXPECT_TRUE(CheckPasswordHash("pw", c.Password));
  EXPECT_EQ(as(admin_token_, "PUT", "/" + std::to_string(id),
               R"({"what":"user","which":"theme","data":{}})")
                .code,
            400);
  EXPECT_EQ(as(admin_token_, "PUT", "/", all).code, 405);

  EXPECT_EQ(as(admin_token_, "DELETE", "/").code, 405);
  EXPECT_EQ(as(admin_token_, "DELETE", "/" + std::to_string(id)).code, 200);
  EXPECT_EQ(as(admin_token_, "DELETE", "/" + std::to_string(id)).code, 404);
}

TEST_F(UsersTest, WithoutAuthenticationOnlyTheDefaultViewModeChanges) {
  v_->NoAuth = true;
  Answer a = send("PUT", "/api/users/0", {},
                  R"({"what":"user","which":"partial","data":{"viewMode":"mosaic","css":"x"}})");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(v_->default_user()->ViewMode, "mosaic");
  EXPECT_EQ(v_->default_user()->CSS, "");
  EXPECT_EQ(send("PUT", "/api/users/" + std::to_string(bob_.ID), {},
                 R"({"what":"user","which":"partial","data":{"viewMode":"list"}})")
                .code,
            403);
}

}  // namespace
}  // namespace vantry::api
