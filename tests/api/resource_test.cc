/*
 * Sends requests to the resource endpoint through HttpTest and checks status, headers and JSON.
 * SetUp writes a small tree and signs in a user who may edit; get() adds that user's token to a
 * request, doc() parses the answer and names() extracts the listing order. Tests that need another
 * user, method or base URL call send() directly. The expected listings depend on what SetUp puts
 * in dir, so a file added there changes them.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "api/api.h"
#include "api/http_fixture.h"
#include "core/json.h"

namespace vantry::api {
namespace {

class ResourceTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    // The two accounts differ only in allow_edit, which lets the preview test blame that flag and
    // nothing else.
    addUser("ann", "pw", false, /*allow_edit=*/true);
    addUser("viewer", "pw", false, /*allow_edit=*/false);
    token_ = signIn("ann", "pw");
    writeFile("dir/small.txt", "a");
    // At 100 bytes against one, Big.txt leads a descending sort by size, while sub, first by name,
    // drops to the end.
    writeFile("dir/Big.txt", std::string(100, 'b'));
    // The explicit length keeps the leading NUL; built from the pointer alone, the string would be
    // empty.
    writeFile("dir/sub/x.bin", std::string("\x00\x01\x02x", 4));
    writeFile("notes.md", "---\ntitle: T\n---\nbody\n");
  }

  // The path must begin with a slash, because it is joined straight onto the endpoint. The headers
  // come by value, so adding the token leaves the caller's list alone.
  Answer get(const std::string& path, std::string query = "",
             std::vector<std::pair<std::string, std::string>> h = {}) {
    h.emplace_back("Authorization", token_);
    return send("GET", "/api/resource" + path, h, "", std::move(query));
  }

  // A body that does not parse records a failure and gives an empty object; a later at() on it
  // then throws instead of reading a bad value.
  static boost::json::object doc(const Answer& a) {
    Result<boost::json::value> v = json::ParseJSON(a.body);
    EXPECT_TRUE(v.ok()) << a.body;
    return v.ok() && v->is_object() ? v->as_object() : boost::json::object();
  }

  static std::vector<std::string> names(const boost::json::object& o) {
    std::vector<std::string> out;
    for (const auto& item : o.at("items").as_array()) out.emplace_back(item.at("name").as_string());
    return out;
  }

  std::string token_;
};

TEST_F(ResourceTest, ListingWithAndWithoutTrailingSlash) {
  Answer a = get("/dir");
  Answer b = get("/dir/");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers.Get("Content-Type"), "application/json; charset=utf-8");
  const auto o = doc(a);
  EXPECT_EQ(boost::json::serialize(o.at("items")), boost::json::serialize(doc(b).at("items")));
  EXPECT_EQ(o.at("kind").as_string(), "listing");
  EXPECT_EQ(o.at("sort").as_string(), "name");
  EXPECT_EQ(o.at("order").as_string(), "asc");
  EXPECT_EQ(names(o), (std::vector<std::string>{"sub", "Big.txt", "small.txt"}));
  EXPECT_EQ(a.path, "/dir/");
}

TEST_F(ResourceTest, SortOrderFromQueryAndCookies) {
  struct Case {
    std::string query, cookie;
    std::string sort, order;
    std::vector<std::string> set_cookies;
  };
  // Sort and order are handled apart: "modified" is reported but only the order cookie is set.
  // Unknown values such as "bogus" are echoed in the document and set no cookie at all.
  const Case cases[] = {
      {"",
       "",
       "name",
       "asc",
       {"sort=name; Path=/; Max-Age=31536000", "order=asc; Path=/; Max-Age=31536000"}},
      {"sort=size&order=desc",
       "",
       "size",
       "desc",
       {"sort=size; Path=/; Max-Age=31536000", "order=desc; Path=/; Max-Age=31536000"}},
      {"",
       "sort=size; order=desc",
       "size",
       "desc",
       {"sort=size; Path=/; Max-Age=31536000", "order=desc; Path=/; Max-Age=31536000"}},
      {"sort=modified", "", "modified", "asc", {"order=asc; Path=/; Max-Age=31536000"}},
      {"sort=bogus&order=sideways", "", "bogus", "sideways", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " | " + c.cookie);
    std::vector<std::pair<std::string, std::string>> h;
    if (!c.cookie.empty()) h.emplace_back("Cookie", c.cookie);
    Answer a = get("/dir/", c.query, h);
    ASSERT_EQ(a.code, 200);
    const auto o = doc(a);
    EXPECT_EQ(o.at("sort").as_string(), c.sort);
    EXPECT_EQ(o.at("order").as_string(), c.order);
    EXPECT_EQ(a.headers.Values("Set-Cookie"), c.set_cookies);
  }
  EXPECT_EQ(names(doc(get("/dir/", "sort=size&order=desc"))),
            (std::vector<std::string>{"Big.txt", "small.txt", "sub"}));
  // The cookie path is the root URL.
  v_->SetBaseURL("/fm");
  // get() cannot be used here, since its path lacks the new "/fm" base.
  Answer a = send("GET", "/fm/api/resource/dir/", {{"Authorization", token_}});
  EXPECT_EQ(a.headers.Values("Set-Cookie").front(), "sort=name; Path=/fm; Max-Age=31536000");
}

TEST_F(ResourceTest, EditorAndPreviewDocuments) {
  const auto editor = doc(get("/notes.md"));
  EXPECT_EQ(editor.at("kind").as_string(), "editor");
  EXPECT_EQ(editor.at("language").as_string(), "markdown");
  EXPECT_EQ(std::string_view(editor.at("content").as_string()).find("title"),
            std::string_view::npos);
  EXPECT_NE(std::string_view(editor.at("metadata").as_string()).find("title: T"),
            std::string_view::npos);

  // This user may edit, so it is the binary content that turns the answer into a preview.
  const auto bin = doc(get("/dir/sub/x.bin"));
  EXPECT_EQ(bin.at("kind").as_string(), "preview");

  const std::string viewer = signIn("viewer", "pw");
  Answer a = send("GET", "/api/resource/dir/small.txt", {{"Authorization", viewer}});
  const auto preview = doc(a);
  EXPECT_EQ(preview.at("kind").as_string(), "preview");
  EXPECT_EQ(preview.at("content").as_string(), "a");
}

TEST_F(ResourceTest, PathsStayInsideTheScope) {
  // ".." is resolved against the scope's root, never above it.
  writeFile("etc/inside", "in");
  // Both ".." steps stop at the root, leaving "/etc", the directory just written. In the next path
  // the first ".." cancels "dir" and the other two have no effect.
  Answer a = get("/../../etc");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(doc(a).at("path").as_string(), scope_ + "/etc");
  EXPECT_EQ(get("/dir/../../../notes.md").code, 200);
  EXPECT_EQ(get("/missing.txt").code, 404);
  EXPECT_EQ(send("HEAD", "/api/resource/dir/", {{"Authorization", token_}}).code, 501);
  EXPECT_EQ(send("OPTIONS", "/api/resource/dir/", {{"Authorization", token_}}).code, 501);
}

}  // namespace
}  // namespace vantry::api
