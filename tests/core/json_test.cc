/*
 * Pins the JSON text that Encode writes, and what the decoders, the functions that reach a field
 * by name and the Base64 helpers accept. Inner and Sample describe themselves through JsonFields,
 * a tuple of field descriptions from which encoding and decoding both work, and User serves as a
 * larger record. The encoding tests compare whole strings, so key order, escapes and number forms
 * are fixed to the byte. The decoding tests often start from records that already hold values, to
 * show what a document replaces, keeps or clears.
 */
#include "core/json.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/user.h"

namespace vantry::json {
namespace {

// Serves in two roles: as a nested object through Sample's Ref, and spliced into the outer object
// through Spliced.
struct Inner {
  std::string Name;
  int32_t Count = 0;
  // An entry names the field, then its JSON key, then the member to read and write. The order of
  // the tuple is the order of the keys in the output.
  static constexpr auto JsonFields() {
    return std::tuple{MakeField("Name", "name", &Inner::Name),
                      MakeField("Count", "count", &Inner::Count)};
  }
};

// Brings together the kinds of member the codec must handle. The optional members can tell null
// from an empty container, which a bare vector such as Key can't: it encodes to "" when empty.
struct Sample {
  std::string Text;
  int64_t Big = 0;
  uint32_t Mode = 0;
  bool Flag = false;
  std::vector<uint8_t> Key;
  std::optional<std::vector<std::string>> List;
  std::optional<std::map<std::string, std::vector<std::string>>> Table;
  std::shared_ptr<Inner> Ref;
  Time When;
  std::string Note;
  std::shared_ptr<Inner> Spliced;
  int Hidden = 0;  // not declared: never in JSON

  static constexpr auto JsonFields() {
    // An empty key means that the field's name is the key, as for Big. kOmitEmpty leaves out an
    // empty Note altogether, and kInline writes the keys of Spliced beside the outer ones, or none
    // while the pointer is null.
    return std::tuple{MakeField("Text", "text", &Sample::Text),
                      MakeField("Big", "", &Sample::Big),
                      MakeField("Mode", "mode", &Sample::Mode),
                      MakeField("Flag", "flag", &Sample::Flag),
                      MakeField("Key", "key", &Sample::Key),
                      MakeField("List", "list", &Sample::List),
                      MakeField("Table", "table", &Sample::Table),
                      MakeField("Ref", "ref", &Sample::Ref),
                      MakeField("When", "when", &Sample::When),
                      MakeField("Note", "note", &Sample::Note, kOmitEmpty),
                      MakeField("Spliced", "", &Sample::Spliced, kInline)};
  }
};

TEST(JsonEncodeTest, EscapesTexts) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\u0008\u000c")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"<a href>&", R"("\u003ca href\u003e\u0026")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\x7f/", "\"\x7f/\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // cut-off sequence: one per byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong slash
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Encode(c.in), c.want);
  }
}

TEST(JsonEncodeTest, RecordInDeclarationOrderWithNullsForAbsentValues) {
  Sample s;
  // A default record shows the absent values: no note and no spliced name or count, but null for
  // list, table and ref. The zero Time is written as the first moment of year 1.
  EXPECT_EQ(Encode(s),
            R"({"text":"","Big":0,"mode":0,"flag":false,"key":"","list":null,"table":null,)"
            R"("ref":null,"when":"0001-01-01T00:00:00Z"})");
  s.Text = "t";
  // This is -(2^53 + 1), which a double can't hold, so the test fails if the number passes through
  // floating point on its way out.
  s.Big = -9007199254740993;
  // 2^31 + 0755 (493) is above the largest int32_t, so it has to be written as unsigned.
  s.Mode = 2147484141u;
  s.Flag = true;
  // The bits 111110 111111 111100 000001 are 62, 63, 60 and 1, which give "+/8B". The value covers
  // both characters that differ between the standard and the URL alphabet.
  s.Key = {0xfb, 0xff, 0x01};
  s.List = std::vector<std::string>{};
  // Keys come out in byte order: "B" (0x42), "a" (0x61), "b" (0x62), then the two bytes C3 A9.
  // Upper case therefore precedes lower case.
  s.Table = std::map<std::string, std::vector<std::string>>{
      {"b", {"x"}}, {"a", {}}, {"B", {}}, {"\xC3\xA9", {}}};
  s.Ref = std::make_shared<Inner>(Inner{"n", 2});
  // 1700000000 is 22:13:20 UTC on 14 November 2023, so an offset of two hours moves the text to
  // 00:13:20 on the next day. The half second is written as .5, without trailing zeros.
  s.When = Time::FromUnixUTC(1700000000, 500000000).In(2 * 3600);
  s.Note = "n";
  s.Spliced = std::make_shared<Inner>(Inner{"s", 3});
  s.Hidden = 5;
  EXPECT_EQ(Encode(s),
            R"({"text":"t","Big":-9007199254740993,"mode":2147484141,"flag":true,"key":"+/8B",)"
            R"("list":[],"table":{"B":[],"a":[],"b":["x"],")"
            "\xC3\xA9"
            R"(":[]},"ref":{"name":"n","count":2},"when":"2023-11-15T00:13:20.5+02:00",)"
            R"("note":"n","name":"s","count":3})");
}

// Fixes the names a client sees, which differ from the member names in places: Scope is written as
// "filesystem", and ID keeps its capitals. Commands was not set and is null, while a Regexp is an
// object with its pattern under "raw".
TEST(JsonEncodeTest, UserForm) {
  User u;
  u.ID = 3;
  u.Username = "ann";
  u.Scope = "/srv";
  auto rule = std::make_shared<Rule>();
  rule->Path = "/x";
  rule->Regexp = std::make_shared<Regexp>("");
  u.Rules = std::vector<std::shared_ptr<Rule>>{rule};
  u.ViewMode = "list";
  EXPECT_EQ(Encode(u),
            R"({"ID":3,"username":"ann","password":"","admin":false,"filesystem":"/srv",)"
            R"("rules":[{"regex":false,"allow":false,"path":"/x","regexp":{"raw":""}}],)"
            R"("css":"","locale":"","lockPassword":false,"allowNew":false,"allowEdit":false,)"
            R"("allowCommands":false,"allowPublish":false,"commands":null,"viewMode":"list"})");
}

TEST(JsonEncodeTest, PassesJsonValuesThroughWithSortedKeys) {
  // Sorting reaches nested objects too, as "m" shows, while arrays keep their order. Strings
  // inside a parsed value get the same escapes as strings in a record.
  Result<boost::json::value> v = ParseJSON(R"({"z":1,"a":[true,null,1.5,"<"],"m":{"y":1e-7,"b":2}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(Encode(*v), R"({"a":[true,null,1.5,"\u003c"],"m":{"b":2,"y":1e-7},"z":1})");
}

TEST(JsonDecodeTest, MatchesKeysExactlyThenWithoutCase) {
  Sample s;
  s.Note = "kept";
  // "TEXT" and "big" differ from their keys only in case, and "Unknown" is skipped without an
  // error. "name" belongs to the inline Spliced, whose object is created because the pointer was
  // null.
  ASSERT_TRUE(Decode(R"({"TEXT":"a","big":7,"Unknown":[1,2],"name":"spliced"})", s).ok());
  EXPECT_EQ(s.Text, "a");
  EXPECT_EQ(s.Big, 7);
  EXPECT_EQ(s.Note, "kept");  // not named: unchanged
  ASSERT_NE(s.Spliced, nullptr);
  EXPECT_EQ(s.Spliced->Name, "spliced");

  // An exact match wins over an earlier case-insensitive one.
  struct Two {
    std::string A, B;
    static constexpr auto JsonFields() {
      return std::tuple{MakeField("A", "Key", &Two::A), MakeField("B", "key", &Two::B)};
    }
  };
  Two t;
  ASSERT_TRUE(Decode(R"({"key":"b"})", t).ok());
  EXPECT_EQ(t.A, "");
  EXPECT_EQ(t.B, "b");
  // "KEY" equals neither key exactly, so the first declared field that matches without regard to
  // case receives it.
  ASSERT_TRUE(Decode(R"({"KEY":"a"})", t).ok());
  EXPECT_EQ(t.A, "a");
}

TEST(JsonDecodeTest, NullSemantics) {
  Sample s;
  s.Text = "t";
  s.Big = 5;
  s.Flag = true;
  s.Key = {1};
  s.List = std::vector<std::string>{"x"};
  s.Table = std::map<std::string, std::vector<std::string>>{{"a", {}}};
  s.Ref = std::make_shared<Inner>();
  s.When = Time::FromUnixUTC(10);
  ASSERT_TRUE(Decode(R"({"text":null,"Big":null,"flag":null,"key":null,"list":null,)"
                     R"("table":null,"ref":null,"when":null})",
                     s)
                  .ok());
  // null leaves plain values and the time as they were, but clears the members that can be empty:
  // the byte vector, both optionals and the pointer.
  EXPECT_EQ(s.Text, "t");
  EXPECT_EQ(s.Big, 5);
  EXPECT_TRUE(s.Flag);
  EXPECT_TRUE(s.Key.empty());
  EXPECT_FALSE(s.List.has_value());
  EXPECT_FALSE(s.Table.has_value());
  EXPECT_EQ(s.Ref, nullptr);
  EXPECT_TRUE(s.When.Equal(Time::FromUnixUTC(10)));
}

TEST(JsonDecodeTest, MapsMergeListsReplace) {
  Sample s;
  s.Table = std::map<std::string, std::vector<std::string>>{{"a", {"1", "2"}}, {"b", {"3"}}};
  s.List = std::vector<std::string>{"x", "y", "z"};
  // Merging stops at the map's own keys: the list under "a" goes from two values to the one given
  // and is not extended. "b" is not named and stays, and "c" is added with an empty list.
  ASSERT_TRUE(Decode(R"({"table":{"a":["9"],"c":[]},"list":["q"]})", s).ok());
  const std::map<std::string, std::vector<std::string>> want{{"a", {"9"}}, {"b", {"3"}}, {"c", {}}};
  EXPECT_EQ(*s.Table, want);
  EXPECT_EQ(*s.List, std::vector<std::string>{"q"});
}

TEST(JsonDecodeTest, WrongTypeFailsWholeDecodeAndChangesNothing) {
  // The wrong member mostly follows a valid "text", so a decoder that wrote straight into the
  // record would leave "changed" behind. 4294967296 is 2^32, one more than a uint32_t holds. The
  // case with "name" also checks that a failed decode leaves no newly created Spliced object.
  const char* docs[] = {
      R"({"text":"changed","flag":"yes"})",
      R"({"text":"changed","Big":1.5})",
      R"({"text":"changed","mode":-1})",
      R"({"text":"changed","mode":4294967296})",
      R"({"text":"changed","list":"a"})",
      R"({"text":"changed","list":["a",1]})",
      R"({"text":"changed","table":[]})",
      R"({"text":"changed","ref":{"count":"2"}})",
      R"({"text":"changed","key":"not base64!"})",
      R"({"text":"changed","when":"yesterday"})",
      R"({"text":"changed","name":5})",
      R"(["not an object"])",
      R"({"text":"changed"} trailing)",
      R"({"text":)",
      "",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    Sample s;
    s.Text = "orig";
    EXPECT_FALSE(Decode(doc, s).ok());
    EXPECT_EQ(s.Text, "orig");
    EXPECT_EQ(s.Spliced, nullptr);
  }
}

TEST(JsonDecodeTest, IntegerRanges) {
  Inner in;
  // 2^31 is one above the largest int32_t, while -2^31 is the smallest and must pass.
  EXPECT_FALSE(Decode(R"({"count":2147483648})", in).ok());
  ASSERT_TRUE(Decode(R"({"count":-2147483648})", in).ok());
  EXPECT_EQ(in.Count, -2147483648);
  Sample s;
  // 9223372036854775808 without its sign does not fit into int64_t, so a reader that parsed the
  // digits first and negated them afterwards would fail on this valid value.
  ASSERT_TRUE(Decode(R"({"mode":4294967295,"Big":-9223372036854775808})", s).ok());
  EXPECT_EQ(s.Mode, 4294967295u);
  EXPECT_EQ(s.Big, INT64_MIN);
}

TEST(JsonDecodeTest, InvalidUTF8BecomesReplacementCharacter) {
  Inner in;
  // An ordinary literal is needed for the raw bytes, because R"()" would keep \xFF as four
  // characters. The two stray bytes become one replacement character each.
  ASSERT_TRUE(Decode("{\"name\":\"a\xFF\xC3\"}", in).ok());
  EXPECT_EQ(in.Name, "a\xEF\xBF\xBD\xEF\xBF\xBD");
  ASSERT_TRUE(Decode(R"({"name":"\u00e9\u003c"})", in).ok());
  EXPECT_EQ(in.Name, "\xC3\xA9<");
}

TEST(JsonDecodeTest, UnpairedSurrogateEscapesBecomeReplacementCharacters) {
  const struct {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"name":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},                     // lone high
      {R"({"name":"\udc00"})", "\xEF\xBF\xBD"},                          // lone low
      {R"({"name":"\ud800\u0041"})", "\xEF\xBF\xBD" "A"},                 // high, then no low
      {R"({"name":"\ud800\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // then a pair
      {R"({"name":"\udc00\ud800"})", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // low before high
      {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},                // a pair stays
      {R"({"name":"\\ud800"})", "\\ud800"},                             // an escaped backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Inner in;
    Status s = Decode(c.json, in);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(in.Name, c.want);
  }
  // Nothing else moves: what follows the escape is read as before.
  Result<boost::json::value> first = ParseFirstJSON(R"({"a":"\udfff"} trailing)");
  ASSERT_TRUE(first.ok());
  // Replacing the escape must not disturb the search for the end of the first value, so the
  // trailing word is still left out.
  EXPECT_EQ(Encode(*first), "{\"a\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonDecodeTest, SharedReferencesAreCopiedOnWrite) {
  auto shared = std::make_shared<Inner>(Inner{"orig", 1});
  Sample a, b;
  a.Ref = shared;
  b.Ref = shared;
  // Both records point to one Inner. Writing through a's pointer would change b as well, so a must
  // end up with its own copy, which starts from the old values and therefore keeps the name
  // "orig".
  ASSERT_TRUE(Decode(R"({"ref":{"count":9}})", a).ok());
  EXPECT_EQ(a.Ref->Count, 9);
  EXPECT_EQ(a.Ref->Name, "orig");  // unnamed members keep their value
  EXPECT_EQ(b.Ref->Count, 1);
}

TEST(JsonDecodeTest, UserRoundTrip) {
  User u;
  u.ID = 7;
  u.Username = "bob";
  u.Commands = std::vector<std::string>{"ls", "df"};
  auto rule = std::make_shared<Rule>();
  rule->Regex = true;
  rule->Regexp = std::make_shared<Regexp>(R"(\.git)");
  u.Rules = std::vector<std::shared_ptr<Rule>>{rule};
  const std::string text = Encode(u);
  User back;
  ASSERT_TRUE(Decode(text, back).ok());
  // Comparing the two texts checks all encoded fields at once, without a comparison for User.
  EXPECT_EQ(Encode(back), text);
  // The decoded rule does not allow and its pattern \.git matches this path, so the refusal shows
  // that the Regexp works after decoding and is not just carried as text.
  EXPECT_FALSE(back.Allowed("/a/.git/config"));
}

TEST(JsonDecodeTest, FirstValueOnly) {
  // ParseFirstJSON stops after one value and does not judge the rest, not even the text that is no
  // JSON. ParseJSON requires the input to end there.
  Result<boost::json::value> v = ParseFirstJSON(R"({"a":1} {"b":2} garbage)");
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->as_object().contains("a"));
  EXPECT_FALSE(ParseJSON(R"({"a":1} {"b":2})").ok());
  EXPECT_FALSE(ParseFirstJSON("").ok());
}

TEST(JsonFieldTest, SetCopyAndEncodeByFieldName) {
  User u;
  u.ViewMode = "mosaic";
  // SetField finds a field by its name without regard to case, and a value of the wrong type
  // leaves the field as it was.
  ASSERT_TRUE(SetField(u, "ViewMode", boost::json::value("list")).ok());
  EXPECT_EQ(u.ViewMode, "list");
  ASSERT_TRUE(SetField(u, "viewmode", boost::json::value("mosaic")).ok());
  EXPECT_EQ(u.ViewMode, "mosaic");
  EXPECT_FALSE(SetField(u, "ViewMode", boost::json::value(3)).ok());
  EXPECT_EQ(u.ViewMode, "mosaic");
  EXPECT_EQ(SetField(u, "viewMode_", boost::json::value("x")).code(), ErrInvalidUpdateField);
  // The JSON key is not a field name.
  EXPECT_EQ(SetField(u, "filesystem", boost::json::value("x")).code(), ErrInvalidUpdateField);

  User stored;
  stored.Password = "old";
  stored.CSS = "keep";
  User given;
  given.Password = "new";
  given.CSS = "ignored";
  // Only the named field is copied, so CSS keeps its old value although given has another one.
  // CopyField, unlike SetField, wants the exact name: "password" is refused below.
  ASSERT_TRUE(CopyField(stored, given, "Password").ok());
  EXPECT_EQ(stored.Password, "new");
  EXPECT_EQ(stored.CSS, "keep");
  EXPECT_EQ(CopyField(stored, given, "password").code(), ErrInvalidUpdateField);

  Result<std::string> f = EncodeField(given, "CSS");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(*f, R"("ignored")");
}

TEST(JsonFieldTest, ForEachFieldInDeclarationOrder) {
  User u;
  std::string names;
  // The callback is generic because the second argument has a different type from field to field.
  // info.name is the member's name, hence "Scope" in the list and not the JSON key "filesystem".
  ForEachField(u, [&](const FieldInfo& info, const auto&) {
    names += std::string(info.name) + ",";
  });
  EXPECT_EQ(names,
            "ID,Username,Password,Admin,Scope,Rules,CSS,Locale,LockPassword,AllowNew,AllowEdit,"
            "AllowCommands,AllowPublish,Commands,ViewMode,");
}

TEST(Base64Test, StandardAndURLForms) {
  EXPECT_EQ(Base64Encode(std::string_view("")), "");
  EXPECT_EQ(Base64Encode(std::string_view("f")), "Zg==");
  // "fo" is 01100110 01101111, split into 011001 100110 1111 and filled up with two zero bits: 25,
  // 38 and 60 are Z, m and 8, and one "=" completes the group of four.
  EXPECT_EQ(Base64Encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(Base64Encode(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(Base64URLEncode(std::string_view("\xfb\xff")), "-_8");
  Result<std::vector<uint8_t>> d = Base64Decode("Zm8=");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(std::string(d->begin(), d->end()), "fo");
  EXPECT_FALSE(Base64Decode("Zm8").ok());  // padding required
  // "9" is 61, binary 111101. Its last two bits belong to no byte and must be zero, as they are in
  // "8" (111100); otherwise several texts would stand for the same bytes.
  EXPECT_FALSE(Base64Decode("Zm9=").ok());  // stray bits
  EXPECT_FALSE(Base64Decode("-_8=").ok());
  Result<std::vector<uint8_t>> u = Base64URLDecode("-_8");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(*u, (std::vector<uint8_t>{0xfb, 0xff}));
  // The URL form takes its padding either in full or not at all.
  EXPECT_TRUE(Base64URLDecode("-_8=").ok());
  // Every length of a tail, line breaks, and characters outside the alphabet at each place.
  const std::pair<std::string_view, std::optional<std::string_view>> url_cases[] = {
      {"", ""},           {"Zg", "f"},       {"Zm8", "fo"},     {"Zm9v", "foo"},
      {"Zm9vYg", "foob"}, {"Zm9v\r\nYmE", "fooba"},               {"Zm9vYmFy", "foobar"},
      {"Z", std::nullopt},  {"Zh", std::nullopt}, {"Zm9", std::nullopt}, {"Z!9v", std::nullopt},
      {"Zm9vY!", std::nullopt}, {"Zm9+", std::nullopt}, {"Zg=", std::nullopt}, {"Zg==", "f"},
      {"Zm9v====", std::nullopt},
  };
  // nullopt marks a text that must be refused. A lone "Z" holds 6 bits and so no whole byte, "Zg="
  // has half of its padding, and "Zm9v====" pads a group that is already full. Line breaks inside
  // the text are skipped.
  for (const auto& [text, want] : url_cases) {
    SCOPED_TRACE(text);
    Result<std::vector<uint8_t>> got = Base64URLDecode(text);
    // A mismatch ends the test here, so the bytes are read only when decoding succeeded.
    ASSERT_EQ(got.ok(), want.has_value());
    if (want) {
      EXPECT_EQ(std::string(got->begin(), got->end()), *want);
    }
  }
}

}  // namespace
}  // namespace vantry::json
