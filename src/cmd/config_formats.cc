// Readers of the five configuration-file formats, each giving lowered top-level keys.
#include <toml++/toml.h>
#include <yaml-cpp/yaml.h>

#include <boost/json/value.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include "cmd/config.h"
#include "core/json.h"

namespace vantry::cmd {
namespace {

// ---- JSON ----

Result<ConfigValue> fromJSON(const boost::json::value& v, bool* is_null) {
  *is_null = false;
  // Converts one JSON value and, by recursion, whatever it holds. Null comes back as empty text
  // with *is_null set, so the caller decides what to do with it: the object case below leaves such
  // a key out, while the array case keeps the empty text.
  switch (v.kind()) {
    case boost::json::kind::null:
      *is_null = true;
      return ConfigValue::Text("");
    case boost::json::kind::bool_:
      return ConfigValue::Bool(v.get_bool());
    case boost::json::kind::int64:
      return ConfigValue::Int(v.get_int64());
    case boost::json::kind::uint64: {
      uint64_t u = v.get_uint64();
      // ConfigValue::Int holds a signed 64-bit number, so 9223372036854775807 stays an integer,
      // while 9223372036854775808 becomes a double, which is only approximate at that size.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return ConfigValue::Int(static_cast<int64_t>(u));
      return ConfigValue::Float(static_cast<double>(u));
    }
    case boost::json::kind::double_:
      return ConfigValue::Float(v.get_double());
    case boost::json::kind::string:
      return ConfigValue::Text(std::string(v.get_string()));
    case boost::json::kind::array: {
      std::vector<ConfigValue> list;
      for (const auto& e : v.get_array()) {
        // The null flag is not looked at here, because dropping an element would shift those after
        // it: [1, null, 3] keeps three elements, with empty text in the middle.
        bool null = false;
        Result<ConfigValue> item = fromJSON(e, &null);
        if (!item.ok()) return item.status();
        list.push_back(std::move(item).value());
      }
      return ConfigValue::List(std::move(list));
    }
    case boost::json::kind::object: {
      ConfigValue out;
      out.kind = ConfigValue::Kind::kMap;
      for (const auto& [k, e] : v.get_object()) {
        bool null = false;
        Result<ConfigValue> item = fromJSON(e, &null);
        if (!item.ok()) return item.status();
        // Lowering can make two keys equal, as with "Port" and "port"; the assignment then keeps
        // the one visited last. Nested objects pass through this same branch, so their keys are
        // lowered too.
        if (!null) out.map[LowerKey(k)] = std::move(item).value();
      }
      return out;
    }
  }
  return ConfigValue::Text("");
}

Result<ConfigMap> parseJSON(std::string_view text) {
  Result<boost::json::value> v = json::ParseJSON(text);
  if (!v.ok()) return v.status();
  // Has to come before the conversion: only an object fills the map that is returned below, so a
  // top-level array or number would otherwise pass as an empty configuration with no error.
  if (!v->is_object()) return Status::Error("the top level is not an object");
  bool null = false;
  Result<ConfigValue> top = fromJSON(v.value(), &null);
  if (!top.ok()) return top.status();
  return std::move(top.value().map);
}

// ---- TOML ----

ConfigValue fromTOML(const toml::node& n) {
  // Each as_ call gives null unless the node has that type, so at most one branch applies and only
  // dates and times reach the end. TOML has no null, which is why there is no is_null argument as
  // in the JSON and YAML converters.
  if (const auto* s = n.as_string()) return ConfigValue::Text(std::string(s->get()));
  if (const auto* i = n.as_integer()) return ConfigValue::Int(i->get());
  if (const auto* d = n.as_floating_point()) return ConfigValue::Float(d->get());
  if (const auto* b = n.as_boolean()) return ConfigValue::Bool(b->get());
  if (const auto* a = n.as_array()) {
    std::vector<ConfigValue> list;
    for (const auto& e : *a) list.push_back(fromTOML(e));
    return ConfigValue::List(std::move(list));
  }
  if (const auto* t = n.as_table()) {
    ConfigValue out;
    out.kind = ConfigValue::Kind::kMap;
    for (const auto& [k, e] : *t) out.map[LowerKey(k.str())] = fromTOML(e);
    return out;
  }
  // Dates and times: their TOML text.
  std::ostringstream os;
  n.visit([&os](const auto& v) { os << v; });
  return ConfigValue::Text(os.str());
}

Result<ConfigMap> parseTOML(std::string_view text) {
  // toml++ reports bad input by throwing, and callers expect a Status. parse_error is itself a
  // std::exception, so its handler has to stand first; the general one would lose the line and
  // column.
  try {
    toml::table t = toml::parse(text);
    return std::move(fromTOML(t).map);
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << e.description() << " (at line " << e.source().begin.line << ", column "
       << e.source().begin.column << ")";
    return Status::Error(os.str());
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
}

// ---- YAML ----

bool yamlNull(std::string_view s) {
  // The spellings are compared exactly, so "nUll" is not null and goes on to become text.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Accepts the wide YAML 1.1 set of words, so an unquoted yes, on or n turns into a Bool; a file
// that means the text "no" has to quote it. *out is written only on a match.
bool yamlBool(std::string_view s, bool* out) {
  static const std::set<std::string_view> kTrue = {"y",  "Y",    "yes", "Yes", "YES", "true",
                                                   "True", "TRUE", "on",  "On",  "ON"};
  static const std::set<std::string_view> kFalse = {"n",     "N",     "no",  "No",  "NO", "false",
                                                    "False", "FALSE", "off", "Off", "OFF"};
  if (kTrue.count(s)) {
    *out = true;
    return true;
  }
  if (kFalse.count(s)) {
    *out = false;
    return true;
  }
  return false;
}

// Underscores separate digits and are dropped first, so 1_000 gives 1000. Base prefixes are left
// to ParseWholeNumber: 0x1F gives 31 and 010 gives 8. The result is also false for a number beyond
// 64 bits.
bool yamlInt(std::string_view s, int64_t* out) {
  std::string clean;
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  // The first character is read below, so a scalar made only of underscores has to leave here.
  if (clean.empty()) return false;
  std::string error;
  // A lone sign or a sign before a base prefix is not a YAML number.
  if (clean[0] == '+' || clean[0] == '-') {
    if (clean.size() < 2 || !std::isdigit(static_cast<unsigned char>(clean[1]))) return false;
  } else if (!std::isdigit(static_cast<unsigned char>(clean[0]))) {
    return false;
  }
  return ParseWholeNumber(clean, out, &error);
}

// The dotted spellings of infinity and NaN are YAML's own and unknown to std::from_chars, so they
// are compared as whole words before any parsing.
bool yamlFloat(std::string_view s, double* out) {
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    *out = INFINITY;
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    *out = -INFINITY;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    *out = NAN;
    return true;
  }
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // After one optional sign a digit or a point must follow. This stops "+-1.5", which would turn
  // into a valid "-1.5" once the plus is cut off below.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
    return false;
  }
  // Whole numbers belong to yamlInt. One that it refused, such as 08 (8 is no octal digit) or a
  // value too large for 64 bits, therefore stays text instead of becoming a float here.
  if (s.find_first_of(".eE") == std::string_view::npos) return false;
  // std::from_chars takes a leading minus but not a plus, so only the plus is removed. The whole
  // text must be used up: 1e3 gives 1000, while 1.2.3 stops at the second point and is refused.
  std::string_view parse = s[0] == '+' ? s.substr(1) : s;
  auto [ptr, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), *out);
  return ec == std::errc() && ptr == parse.data() + parse.size();
}

// Follows the null rule of fromJSON: a null map value drops its key, a null list element stays as
// empty text. Plain scalars are tried as null, boolean, integer and float in that order, and what
// fits none of them is text.
ConfigValue fromYAML(const YAML::Node& n, bool* is_null) {
  *is_null = false;
  switch (n.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      *is_null = true;
      return ConfigValue::Text("");
    case YAML::NodeType::Scalar: {
      // yaml-cpp tags a plain scalar "?" and a quoted one "!". Only plain scalars have their type
      // worked out, so 80 becomes an Int and "80" stays text. An explicit tag ends the search too,
      // even !!int.
      const std::string& s = n.Scalar();
      // Quoted or explicitly tagged as text: taken as written.
      if (n.Tag() != "?") return ConfigValue::Text(s);
      if (yamlNull(s)) {
        *is_null = true;
        return ConfigValue::Text("");
      }
      bool b = false;
      if (yamlBool(s, &b)) return ConfigValue::Bool(b);
      int64_t i = 0;
      if (yamlInt(s, &i)) return ConfigValue::Int(i);
      double d = 0;
      if (yamlFloat(s, &d)) return ConfigValue::Float(d);
      return ConfigValue::Text(s);
    }
    case YAML::NodeType::Sequence: {
      std::vector<ConfigValue> list;
      for (const auto& e : n) {
        bool null = false;
        list.push_back(fromYAML(e, &null));
      }
      return ConfigValue::List(std::move(list));
    }
    case YAML::NodeType::Map: {
      ConfigValue out;
      out.kind = ConfigValue::Kind::kMap;
      for (const auto& kv : n) {
        bool null = false;
        ConfigValue v = fromYAML(kv.second, &null);
        // as<std::string>() throws when the key is itself a list or a map; parseYAML catches that
        // and returns it as an error.
        if (!null) out.map[LowerKey(kv.first.as<std::string>())] = std::move(v);
      }
      return out;
    }
  }
  return ConfigValue::Text("");
}

Result<ConfigMap> parseYAML(std::string_view text) {
  try {
    YAML::Node root = YAML::Load(std::string(text));
    // An empty file, or one with only comments, loads as null and counts as an empty
    // configuration, whereas a top-level list or scalar is an error. YAML::Load reads just the
    // first document of the text.
    if (!root.IsDefined() || root.IsNull()) return ConfigMap{};
    if (!root.IsMap()) return Status::Error("the top level is not a map of keys");
    bool null = false;
    return std::move(fromYAML(root, &null).map);
  } catch (const std::exception& e) {
    return Status::Error(e.what());
  }
}

// ---- Properties ----

// One logical line: continuation lines joined, leading blanks of each removed.
std::vector<std::string> logicalLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool continuing = false;
  size_t pos = 0;
  // The loop also runs at pos == text.size(), to take the last line when no line break follows it.
  // The branch without a line break then moves pos one past the end, which stops the loop.
  while (pos <= text.size()) {
    size_t nl = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    if (nl == std::string_view::npos) {
      pos = text.size() + 1;
    } else {
      pos = nl + 1;
      // CR LF counts as one break. Taken as two, it would add an empty line after each real one,
      // and that empty line would end a continuation too early.
      if (text[nl] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    size_t start = raw.find_first_not_of(" \t\f");
    std::string_view line = start == std::string_view::npos ? std::string_view{} : raw.substr(start);
    // Blank and comment lines are skipped only where a new logical line could start. Inside a
    // continuation they are content: "a=1,\" followed by "#2" gives "a=1,#2".
    if (!continuing && (line.empty() || line[0] == '#' || line[0] == '!')) continue;
    // An odd number of trailing backslashes continues the line.
    size_t slashes = 0;
    while (slashes < line.size() && line[line.size() - 1 - slashes] == '\\') ++slashes;
    // Backslashes pair up, so two at the end are one escaped backslash and the line is complete,
    // while three continue it. Only the last one is cut off; the pairs stay for unescape to
    // resolve.
    if (slashes % 2 == 1) {
      current.append(line.substr(0, line.size() - 1));
      continuing = true;
      continue;
    }
    current.append(line);
    lines.push_back(std::move(current));
    current.clear();
    continuing = false;
  }
  // Keeps the last line when the text ends right after a continuing backslash.
  if (continuing) lines.push_back(std::move(current));
  return lines;
}

// Covers values up to 0xffff, the largest that the four hex digits read by unescape can give, so
// three bytes are enough. For 0xe9 the two-byte case gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
void appendUTF8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Reads an escaped key or value from s[*i] up to a stop character (or the end).
Status unescape(std::string_view s, size_t* i, std::string_view stops, std::string* out) {
  while (*i < s.size()) {
    char c = s[*i];
    // The stop character is not consumed, so *i is left on it for the caller. An escaped one is
    // read together with its backslash below and never tested here: "a\:b=c" gives the key "a:b".
    // With empty stops the rest of the line is read.
    if (stops.find(c) != std::string_view::npos) return {};
    ++*i;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (*i >= s.size()) return {};
    char e = s[(*i)++];
    switch (e) {
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 'f': out->push_back('\f'); break;
      case 'u': {
        if (*i + 4 > s.size()) return Status::Error("invalid unicode escape in " + std::string(s));
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          char h = s[(*i)++];
          int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                  : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                  : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                              : -1;
          if (d < 0) return Status::Error("invalid unicode escape in " + std::string(s));
          cp = cp * 16 + static_cast<uint32_t>(d);
        }
        appendUTF8(out, cp);
        break;
      }
      // Other escapes just lose their backslash, which is how "\=", "\:" and "\\" come to stand
      // for the plain character.
      default: out->push_back(e); break;
    }
  }
  return {};
}

Status expandReferences(const std::string& value, const std::map<std::string, std::string>& raw,
                        std::vector<std::string>* chain, std::string* out) {
  // The chain holds the keys now being expanded, outermost first. The circular check below ends
  // loops; this limit bounds the recursion for long chains without a loop, refusing the 65th key.
  if (chain->size() > 64) return Status::Error("references nested too deep");
  std::string s = value;
  size_t from = 0;
  for (;;) {
    size_t start = s.find("${", from);
    if (start == std::string::npos) break;
    size_t end = s.find('}', start + 2);
    if (end == std::string::npos) return Status::Error("malformed reference in " + value);
    std::string key = s.substr(start + 2, end - start - 2);
    // Only keys still being expanded are compared. A key leaves the chain once it is done, so
    // "${b}${b}" is no circle, while a=${a} fails at once because parseProperties starts the chain
    // with the key itself.
    for (const std::string& k : *chain) {
      if (k == key) return Status::Error("circular reference to " + key);
    }
    std::string replacement;
    // A reference to a key that is not in the file stands for the empty text.
    if (auto it = raw.find(key); it != raw.end()) {
      chain->push_back(key);
      Status st = expandReferences(it->second, raw, chain, &replacement);
      chain->pop_back();
      if (!st.ok()) return st;
    }
    s.replace(start, end - start + 1, replacement);
    // The inserted text is already expanded and is not searched again. With b=1, "x${b}y" has
    // start 1, becomes "x1y", and the search goes on at 2.
    from = start + replacement.size();
  }
  *out = std::move(s);
  return {};
}

// Works in two passes: all raw values are collected before the first is expanded, so a reference
// may name a key further down the file. Values stay text, even 80 or true.
Result<ConfigMap> parseProperties(std::string_view text) {
  std::map<std::string, std::string> raw;
  std::vector<std::string> order;
  for (const std::string& line : logicalLines(text)) {
    size_t i = 0;
    std::string key, value;
    Status st = unescape(line, &i, " \t\f=:", &key);
    if (!st.ok()) return st;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
    // At most one separator is skipped, so "a==b" gives the value "=b". Blanks alone also
    // separate, as in "port 80", and a line with only a key gets an empty value.
    if (i < line.size() && (line[i] == '=' || line[i] == ':')) ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
    st = unescape(line, &i, "", &value);
    if (!st.ok()) return st;
    // A repeated key keeps its first place in the order but takes its last value.
    if (!raw.count(key)) order.push_back(key);
    raw[key] = std::move(value);
  }
  ConfigMap out;
  for (const std::string& key : order) {
    std::vector<std::string> chain{key};
    std::string expanded;
    Status st = expandReferences(raw[key], raw, &chain, &expanded);
    if (!st.ok()) return st;
    // Keys are lowered only on output, so a reference has to match the case written in the file.
    // If "Port" and "port" both occur, the one later in the order wins.
    out[LowerKey(key)] = ConfigValue::Text(std::move(expanded));
  }
  return out;
}

// ---- HCL: key = value pairs, lists and nested blocks ----

class HCLReader {
 public:
  // Keeps a view and no copy, so the text must outlive the reader. All methods share the cursor
  // pos_: each starts where the last one stopped and moves it past what it has read.
  explicit HCLReader(std::string_view text) : s_(text) {}

  Result<ConfigMap> Read() {
    ConfigMap out;
    Status st = body(&out, /*nested=*/false);
    if (!st.ok()) return st;
    return out;
  }

 private:
  // Finds line and column by counting from the start, which costs nothing until an error occurs.
  // Both begin at 1 and columns count bytes: in "ab", line break, "}" the cursor 3 gives "At 2:1".
  Status fail(const std::string& what) {
    size_t line = 1, col = 1;
    for (size_t k = 0; k < pos_ && k < s_.size(); ++k) {
      if (s_[k] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return Status::Error("At " + std::to_string(line) + ":" + std::to_string(col) + ": " + what);
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#' || (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        size_t end = s_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  // Serves both for bare keys and, in value(), for bare words and numbers, hence the minus and the
  // point. A key such as a.b is one key and opens no nested map.
  static bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  }

  // Reads entries until the closing brace when nested, or until the end of the text at the top
  // level; either ending in the wrong place is an error. It calls value(), which calls back here
  // for each nested block. A repeated key replaces the earlier value, and blocks are not merged.
  Status body(ConfigMap* out, bool nested) {
    for (;;) {
      skipSpace();
      if (pos_ >= s_.size()) {
        if (nested) return fail("missing '}'");
        return {};
      }
      if (s_[pos_] == '}') {
        if (!nested) return fail("unexpected '}'");
        ++pos_;
        return {};
      }
      if (s_[pos_] == ',') {  // optional separators between entries
        ++pos_;
        continue;
      }
      std::string key;
      if (s_[pos_] == '"') {
        Status st = quoted(&key);
        if (!st.ok()) return st;
      } else if (identChar(s_[pos_])) {
        while (pos_ < s_.size() && identChar(s_[pos_])) key.push_back(s_[pos_++]);
      } else {
        return fail(std::string("unexpected character '") + s_[pos_] + "'");
      }
      skipSpace();
      // "key = value" has its '=' consumed, while for "key { ... }" the brace is left in place,
      // because value() recognises a map by it.
      if (pos_ < s_.size() && s_[pos_] == '=') {
        ++pos_;
      } else if (pos_ >= s_.size() || s_[pos_] != '{') {
        return fail("expected '=' after key " + key);
      }
      ConfigValue v;
      Status st = value(&v);
      if (!st.ok()) return st;
      (*out)[LowerKey(key)] = std::move(v);
    }
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. A raw line break
  // inside the string is an error, and "${" gets no special treatment.
  Status quoted(std::string* out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return {};
      if (c == '\n') break;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        default: return fail(std::string("unknown escape \\") + e);
      }
    }
    return fail("unterminated string");
  }

  Status value(ConfigValue* out) {
    skipSpace();
    if (pos_ >= s_.size()) return fail("missing value");
    char c = s_[pos_];
    if (c == '"') {
      std::string text;
      Status st = quoted(&text);
      if (!st.ok()) return st;
      *out = ConfigValue::Text(std::move(text));
      return {};
    }
    if (c == '[') {
      ++pos_;
      std::vector<ConfigValue> list;
      for (;;) {
        skipSpace();
        if (pos_ >= s_.size()) return fail("missing ']'");
        // Tested at the start of each round, so both an empty list and a comma before the bracket
        // are accepted.
        if (s_[pos_] == ']') {
          ++pos_;
          break;
        }
        ConfigValue item;
        Status st = value(&item);
        if (!st.ok()) return st;
        list.push_back(std::move(item));
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
        } else if (pos_ < s_.size() && s_[pos_] != ']') {
          return fail("expected ',' or ']' in list");
        }
      }
      *out = ConfigValue::List(std::move(list));
      return {};
    }
    if (c == '{') {
      ++pos_;
      out->kind = ConfigValue::Kind::kMap;
      return body(&out->map, /*nested=*/true);
    }
    std::string word;
    while (pos_ < s_.size() && (identChar(s_[pos_]) || s_[pos_] == '+')) word.push_back(s_[pos_++]);
    if (word == "true" || word == "false") {
      *out = ConfigValue::Bool(word == "true");
      return {};
    }
    int64_t i = 0;
    std::string error;
    // Words with a point or an exponent go on to the float step. So does a leading zero without x:
    // ParseWholeNumber would read 010 as octal 8, while the float step gives 10. A number too
    // large for 64 bits also becomes a float.
    if (!word.empty() && word.find_first_of(".eE") == std::string::npos &&
        ParseWholeNumber(word, &i, &error) && (word.size() < 2 || word[0] != '0' ||
                                               word[1] == 'x' || word[1] == 'X')) {
      *out = ConfigValue::Int(i);
      return {};
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), d);
    if (!word.empty() && ec == std::errc() && ptr == word.data() + word.size()) {
      *out = ConfigValue::Float(d);
      return {};
    }
    // An empty word means that c cannot start a value. Otherwise the word is neither a boolean nor
    // a number, since text has to be quoted.
    return fail(word.empty() ? std::string("unexpected character '") + c + "'"
                             : "invalid value " + word);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Has to be kept in step with FormatForExtension, which recognises each of these names.
const std::vector<std::string_view> kConfigExtensions = {"json",       "toml",  "yaml", "yml",
                                                         "properties", "props", "prop", "hcl"};

// Compares exactly, in lower case and without the dot. *out stays as it was when the result is
// false.
bool FormatForExtension(std::string_view ext, ConfigFormat* out) {
  if (ext == "json") *out = ConfigFormat::kJSON;
  else if (ext == "toml") *out = ConfigFormat::kTOML;
  else if (ext == "yaml" || ext == "yml") *out = ConfigFormat::kYAML;
  else if (ext == "properties" || ext == "props" || ext == "prop") *out = ConfigFormat::kProperties;
  else if (ext == "hcl") *out = ConfigFormat::kHCL;
  else return false;
  return true;
}

Result<ConfigMap> ParseConfig(ConfigFormat format, std::string_view text) {
  switch (format) {
    case ConfigFormat::kJSON: return parseJSON(text);
    case ConfigFormat::kTOML: return parseTOML(text);
    case ConfigFormat::kYAML: return parseYAML(text);
    case ConfigFormat::kProperties: return parseProperties(text);
    case ConfigFormat::kHCL: return HCLReader(text).Read();
  }
  // Reached only when format holds a value outside the enumerators; leaving out a default case
  // lets the compiler warn about a format that is not handled.
  return Status::Error("unknown format");
}

}  // namespace vantry::cmd
