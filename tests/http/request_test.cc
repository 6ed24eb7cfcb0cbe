/*
 * Checks Request and Headers without a server: the tests fill them by hand and read them back
 * through the lookups, along with the escaping helpers. The last test maps a Status to an HTTP
 * code by the kind of error, not by its text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "http/handler.h"
#include "http/url.h"

namespace vantry::http {
namespace {

TEST(RequestTest, CookiesByName) {
  Request r;
  r.headers.Add("cookie", "a=1; auth=\"x.y.z\";  sort=size");
  // A second cookie field is searched too, whatever the case of its name: order is found only
  // here, while auth keeps its value from the first.
  r.headers.Add("Cookie", "auth=second; order=desc");
  EXPECT_EQ(r.Cookie("auth"), "x.y.z");  // the first one, quotes dropped
  EXPECT_EQ(r.Cookie("sort"), "size");
  EXPECT_EQ(r.Cookie("order"), "desc");
  EXPECT_EQ(r.Cookie("Auth"), std::nullopt);  // names are case-sensitive
  EXPECT_EQ(r.Cookie("missing"), std::nullopt);
}

TEST(RequestTest, QueryValuesAreDecoded) {
  Request r;
  // The first sort wins; "order=" and the bare flag are both present with an empty value, unlike
  // an absent name.
  r.raw_query = "sort=size&order=&x=a%20b+c&bad=%zz&sort=name&flag";
  EXPECT_EQ(r.Query("sort"), "size");
  EXPECT_EQ(r.Query("order"), "");
  EXPECT_EQ(r.Query("x"), "a b c");
  EXPECT_EQ(r.Query("bad"), std::nullopt);  // a broken escape drops the pair
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("none"), std::nullopt);
  // With false a plus stays a plus, whereas the query above turned "b+c" into "b c".
  EXPECT_EQ(PercentDecode("a%2Fb+c", false), "a/b+c");
  EXPECT_EQ(PercentDecode("%4", false), std::nullopt);
  EXPECT_EQ(FormEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

TEST(RequestTest, HeadersIgnoreCaseAndKeepOrder) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  h.Set("Content-Type", "text/plain");
  // Set replaces the value under any spelling of the name, where Add kept both.
  h.Set("content-type", "application/json");
  EXPECT_EQ(h.Values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.Get("Content-Type"), "application/json");
  EXPECT_EQ(h.Values("Content-Type").size(), 1u);
  h.Remove("SET-cookie");
  EXPECT_FALSE(h.Has("Set-Cookie"));
}

TEST(RequestTest, BodyIsReadOnceAndBounded) {
  Request r;
  r.SetBody(std::string(100, 'x'));
  char buf[30];
  EXPECT_EQ(r.Read(buf, sizeof buf).value(), 30u);
  EXPECT_FALSE(r.ReadAll(50).ok());  // 70 bytes are left
  Request empty;
  EXPECT_EQ(empty.ReadAll().value(), "");
  EXPECT_EQ(empty.Read(buf, sizeof buf).value(), 0u);
}

TEST(ErrorToHTTPTest, ByKind) {
  struct Case {
    Status error;
    // Makes a missing file 410 instead of 404; the row that sets it also wraps the error, which
    // must keep its kind.
    bool gone;
    int want;
  };
  const Case cases[] = {
      {Status(), false, 200},
      {Status::FromErrno(EACCES, "open", "/a"), false, 403},
      {Status::FromErrno(EPERM, "open", "/a"), false, 403},
      {Status::FromErrno(ENOENT, "stat", "/a"), false, 404},
      {Status::FromErrno(ENOENT, "stat", "/a").Wrap("listing"), true, 410},
      {Status::FromErrno(EEXIST, "mkdir", "/a"), false, 409},
      {Status::FromErrno(ENOTEMPTY, "rename", "/a"), false, 409},
      {Status::FromErrno(EINVAL, "rename", "/"), false, 500},
      // A message that reads like a missing file is still no such kind.
      {Status::Error("no such file or directory"), false, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    EXPECT_EQ(ErrorToHTTP(c.error, c.gone), c.want);
  }
}

}  // namespace
}  // namespace vantry::http
