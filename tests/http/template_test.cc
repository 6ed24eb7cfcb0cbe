/*
 * Renders short templates and compares the exact output, because the escaping of a value depends
 * on the literal text around it. Template::Parse refuses broken syntax, and Render refuses values
 * in places it does not support or names the data lacks. Most tests go through render, which does
 * both steps, while the refusal test calls them separately to show which one fails.
 */
#include "http/template.h"

#include <gtest/gtest.h>

namespace vantry::http {
namespace {

// Uses EXPECT and explicit returns because the ASSERT macros work only in functions that return
// void. Without the early return a failed parse would be dereferenced.
std::string render(std::string_view text, const TemplateValue& data,
                   TemplateKind kind = TemplateKind::kHTML) {
  auto t = Template::Parse("t", text, kind);
  EXPECT_TRUE(t.ok()) << t.status().message();
  if (!t.ok()) return "";
  Result<std::string> out = (*t)->Render(data);
  EXPECT_TRUE(out.ok()) << out.status().message();
  return out.ok() ? *out : "";
}

TemplateValue one(std::string key, TemplateValue v) {
  return TemplateValue::Record({{std::move(key), std::move(v)}});
}

// Holds what can end or change each context: both quotes, a closing script tag, an ampersand, a
// backslash, a line feed, a template literal's backtick and "${", and U+2028, which older
// JavaScript treats as a line end inside a string.
constexpr std::string_view kHostile = "\"'</script><b>&x\\\n`${y}\xE2\x80\xA8";

TEST(TemplateTest, EscapesEachPlaceForAHostileValue) {
  struct Case {
    std::string_view text, want;
  };
  // In HTML text and attributes only quotes, angle brackets and the ampersand change. In a script
  // the bare placeholder gets its own double quotes, while the quoted one keeps those of the
  // template. Escaping "$" is enough to break "${", so the brace stays as it is.
  const Case cases[] = {
      {"<p>{{ .X }}</p>", "<p>&#34;&#39;&lt;/script&gt;&lt;b&gt;&amp;x\\\n`${y}\xE2\x80\xA8</p>"},
      {"<meta content=\"{{ .X }}\">",
       "<meta content=\"&#34;&#39;&lt;/script&gt;&lt;b&gt;&amp;x\\\n`${y}\xE2\x80\xA8\">"},
      {"<script>var a = {{ .X }};</script>",
       "<script>var a = \"\\u0022\\u0027\\u003c\\/script\\u003e\\u003cb\\u003e\\u0026x\\\\\\n"
       "\\u0060\\u0024{y}\\u2028\";</script>"},
      {"<script>var a = '{{ .X }}';</script>",
       "<script>var a = '\\u0022\\u0027\\u003c\\/script\\u003e\\u003cb\\u003e\\u0026x\\\\\\n"
       "\\u0060\\u0024{y}\\u2028';</script>"},
      {"<title>{{ .X }}</title>",
       "<title>&#34;&#39;&lt;/script&gt;&lt;b&gt;&amp;x\\\n`${y}\xE2\x80\xA8</title>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render(c.text, one("X", std::string(kHostile))), c.want);
  }
}

TEST(TemplateTest, URLAttributes) {
  struct Case {
    std::string_view value, want;
  };
  // The value opens the URL, so it could choose the scheme: https passes, but javascript: is
  // replaced by the marker "#ZgotmplZ". Slashes stay, while a space, a quote and "<" become %20,
  // %22 and %3c.
  const Case cases[] = {
      {"/drive", "<a href=\"/drive/static/x\">"},
      {"", "<a href=\"/static/x\">"},
      {"javascript:alert(1)", "<a href=\"#ZgotmplZ/static/x\">"},
      {"/a b\"<", "<a href=\"/a%20b%22%3c/static/x\">"},
      {"https://h.example/p", "<a href=\"https://h.example/p/static/x\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(render("<a href=\"{{ .B }}/static/x\">", one("B", std::string(c.value))), c.want);
  }
  // In the query part the whole value is one component.
  EXPECT_EQ(render("<a href=\"/x?q={{ .B }}\">", one("B", "a&b=c d")),
            "<a href=\"/x?q=a%26b%3dc%20d\">");
}

TEST(TemplateTest, TrustedStyleGoesIntoAScriptAsAString) {
  // The stylesheet reaches the page variable exactly: the script string decodes to the input.
  const std::string css = "a::after{content:\"</script>\\\"'\"}\nb{}";
  EXPECT_EQ(render("<script>window.CSS = {{ .CSS }};</script>",
                   one("CSS", TemplateValue::TrustedCSS(css))),
            "<script>window.CSS = "
            "\"a::after{content:\\u0022\\u003c\\/script\\u003e\\\\\\u0022\\u0027\\u0022}"
            "\\nb{}\";</script>");
  // Even trusted CSS must not close its style element. "<" becomes the CSS escape \3c, and the
  // space after it ends the hex digits.
  EXPECT_EQ(
      render("<style>{{ .CSS }}</style>", one("CSS", TemplateValue::TrustedCSS("a{}</style>"))),
      "<style>a{}\\3c /style></style>");
}

TEST(TemplateTest, ConditionalsAndRecords) {
  const TemplateValue data = TemplateValue::Record({
      {"File", TemplateValue::Record({{"Name", "a<b"}, {"IsDir", true}})},
      {"Off", false},
      {"Empty", ""},
  });
  EXPECT_EQ(render("{{ if .File.IsDir }}Folder{{ else }}File{{ end }} {{ .File.Name }}", data),
            "Folder a&lt;b");
  // False and the empty string both count as false; a record, in the next check, counts as true.
  EXPECT_EQ(render("[{{ if .Off }}x{{ end }}{{ if .Empty }}y{{ else }}z{{ end }}]", data), "[z]");
  EXPECT_EQ(render("{{ if .File }}{{ if .Off }}a{{ else }}b{{ end }}{{ end }}", data), "b");
  EXPECT_EQ(render("<meta content=\"{{ .Off }}\">", data), "<meta content=\"false\">");
  // The dashes strip the white space on their side of the action, so nothing is left between a and
  // b.
  EXPECT_EQ(render("a  {{- .Empty -}}  b", data), "ab");
}

TEST(TemplateTest, JSONStringsAndValues) {
  const TemplateValue data = TemplateValue::Record({{"B", "/x\"</y>"}, {"T", true}});
  // Inside quotes only the content is escaped. Outside them a string brings its own quotes and a
  // boolean is written bare. Unlike in a script, the slash is not escaped.
  EXPECT_EQ(
      render("{\"u\": \"{{ .B }}/\", \"t\": {{ .T }}, \"s\": {{ .B }}}", data, TemplateKind::kJSON),
      "{\"u\": \"/x\\u0022\\u003c/y\\u003e/\", \"t\": true, \"s\": \"/x\\u0022\\u003c/y\\u003e\"}");
}

TEST(TemplateTest, RefusesUnsafePlacesAndBadTemplates) {
  const TemplateValue data = one("X", "a");
  // The value is a plain "a", so the first four are refused for the place alone. The last fails
  // because the record has no such key, which cannot be known until there is data.
  for (std::string_view text : {"<div {{ .X }}>", "<{{ .X }}>", "<!-- {{ .X }} -->",
                                "<script>// {{ .X }}\n</script>", "{{ .Missing }}"}) {
    SCOPED_TRACE(text);
    auto t = Template::Parse("t", text, TemplateKind::kHTML);
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE((*t)->Render(data).ok());
  }
  // These are an unclosed if, a stray end, an unclosed action, a name without its dot and a stray
  // else.
  for (std::string_view text : {"{{ if .X }}", "{{ end }}", "{{ .X", "{{ X }}", "{{ else }}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Template::Parse("t", text, TemplateKind::kHTML).ok());
  }
}

// If either apostrophe were taken as opening a string, q would come out without its own quotes.
// The second case shows that the script tags are recognised in upper case too.
TEST(TemplateTest, ScriptStateFollowsTheLiteralText) {
  // A quote inside a script comment or a string must not flip the string state.
  EXPECT_EQ(render("<script>/* ' */ var a = \"it's\"; var b = {{ .X }};</script>", one("X", "q")),
            "<script>/* ' */ var a = \"it's\"; var b = \"q\";</script>");
  // After the script ends, values are HTML text again.
  EXPECT_EQ(render("<SCRIPT>x</SCRIPT><p>{{ .X }}</p>", one("X", "<")),
            "<SCRIPT>x</SCRIPT><p>&lt;</p>");
}

}  // namespace
}  // namespace vantry::http
