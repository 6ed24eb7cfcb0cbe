/*
 * Parses text with {{...}} actions into a tree of nodes and renders it with each value escaped for
 * the place where it stands. Render picks a starting state by kind, and renderNodes walks the
 * tree: literal text goes through feed, which moves one shared Ctx along, and values go through
 * escapeFor, which reads that Ctx. Values are not fed, so an escaper has to keep its value from
 * changing the state. As states are worked out while rendering, a value in a refused place fails
 * in Render, not in Parse, and only when its branch is taken.
 */
#include "http/template.h"

#include <cctype>
#include <cstdio>

#include "base/strings.h"

namespace vantry::http {

// The flag makes escapeFor pass the string through trustedCSS instead of cssFilter in style
// positions; elsewhere it changes nothing. It goes with a string, since escapeFor calls str() on a
// flagged value without asking for its type.
TemplateValue TemplateValue::TrustedCSS(std::string s) {
  TemplateValue v(std::move(s));
  v.trusted_css_ = true;
  return v;
}

TemplateValue TemplateValue::Record(std::map<std::string, TemplateValue> fields) {
  TemplateValue v;
  v.v_ = std::move(fields);
  return v;
}

// Decides {{if}}. A string counts by its length and not its meaning, so "false" and "0" are true;
// an empty string or an empty record is false.
bool TemplateValue::Truthy() const {
  if (is_bool()) return boolean();
  if (std::holds_alternative<std::string>(v_)) return !str().empty();
  if (is_record()) return !record().empty();
  return false;
}

// The ending is compared letter by letter, so "page.HTML" is kText, and Render writes the values
// of that kind as they are.
TemplateKind TemplateKindFor(std::string_view name) {
  auto ends = [&](std::string_view ext) {
    return name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext;
  };
  if (ends(".html")) return TemplateKind::kHTML;
  if (ends(".js")) return TemplateKind::kJS;
  if (ends(".json")) return TemplateKind::kJSON;
  return TemplateKind::kText;
}

// "&" is replaced as well, so a value that already holds "&lt;" is shown with those four
// characters and not as "<".
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        // U+FFFD in UTF-8, the replacement character, because HTML has no reference that yields a
        // NUL.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out.push_back(ch);
    }
  }
  return out;
}

namespace {

// ---- Where the output stands, tracked over the template's own literal text. ----

enum class State {
  // Values are accepted in kText, kRCDATA, kAttrValue, kScript, kStyle, kJSFile, kJSONOut,
  // kJSONStr and kRaw; escapeFor refuses the other states. kJSFile differs from kScript in that no
  // end tag is looked for, and kRaw is never left.
  kText,
  kTagOpen,
  kMarkup,
  kComment,
  kTagName,
  kTag,
  kAttrName,
  kAfterAttrName,
  kBeforeValue,
  kAttrValue,
  kRCDATA,
  kScript,
  kStyle,
  kJSFile,
  kJSONOut,
  kJSONStr,
  kRaw,
};
enum class AttrType { kPlain, kURL, kJS, kCSS };
// Where a script stands: kDQ, kSQ and kTmpl are inside double quotes, single quotes and backticks.
enum class JS { kCode, kDQ, kSQ, kTmpl, kLineComment, kBlockComment };

// The state of one rendering. Names in tag and attr are in lower case. The fields from quote to
// url_part count only within an attribute value and are set anew when one begins; js, js_backslash
// and prev serve scripts and script attributes alike.
struct Ctx {
  State state = State::kText;
  std::string tag;
  bool end_tag = false;
  std::string attr;
  char quote = 0;
  AttrType attr_type = AttrType::kPlain;
  int url_part = 0;  // 0: nothing of the URL yet, 1: in its path, 2: in its query or fragment
  JS js = JS::kCode;
  bool js_backslash = false;
  // The last character given to feedJS, or 0 when it may not form a pair with the next one.
  char prev = 0;
  std::string markup;
  std::string tail;  // the last characters of raw text, to find its end tag
};

// The blanks of HTML and of actions (no vertical tab, as in HTML).
constexpr std::string_view kBlanks = " \t\n\r\f";
bool isSpace(char c) { return kBlanks.find(c) != std::string_view::npos; }

// Expects a name in lower case, as startAttr and feed build it. The order counts: a name that
// begins with "on" is a script even if it ends in "url". Through the endings "data-url" is a URL
// too.
AttrType attrTypeOf(const std::string& name) {
  static constexpr std::string_view kURL[] = {
      "href", "src",      "action",   "formaction", "cite",   "data",   "poster", "background",
      "icon", "manifest", "codebase", "longdesc",   "usemap", "srcset", "xmlns"};
  for (std::string_view u : kURL) {
    if (name == u) return AttrType::kURL;
  }
  if (name.size() > 2 && name.compare(0, 2, "on") == 0) return AttrType::kJS;
  if (name == "style") return AttrType::kCSS;
  if (name.size() >= 3 && (name.ends_with("url") || name.ends_with("uri"))) return AttrType::kURL;
  return AttrType::kPlain;
}

void feedJS(Ctx& c, char ch) {
  switch (c.js) {
    case JS::kCode:
      if (ch == '"')
        c.js = JS::kDQ;
      else if (ch == '\'')
        c.js = JS::kSQ;
      else if (ch == '`')
        c.js = JS::kTmpl;
      else if (c.prev == '/' && ch == '/')
        c.js = JS::kLineComment;
      else if (c.prev == '/' && ch == '*') {
        c.js = JS::kBlockComment;
        ch = 0;
      }
      break;
    case JS::kDQ:
    case JS::kSQ:
    case JS::kTmpl: {
      const char close = c.js == JS::kDQ ? '"' : c.js == JS::kSQ ? '\'' : '`';
      if (c.js_backslash) {
        c.js_backslash = false;
        // The character after a backslash cannot close the string: in "a\"b" the middle quote is
        // passed over.
        ch = 0;
      } else if (ch == '\\') {
        c.js_backslash = true;
      } else if (ch == close) {
        c.js = JS::kCode;
      }
      break;
    }
    case JS::kLineComment:
      if (ch == '\n') c.js = JS::kCode;
      break;
    case JS::kBlockComment:
      if (c.prev == '*' && ch == '/') {
        c.js = JS::kCode;
        ch = 0;
      }
      break;
  }
  c.prev = ch;
}

// Called at the ">" of a tag. An opening script, style, textarea or title decides how the
// following text is read; after an end tag plain text follows, whatever its name.
void endOfTag(Ctx& c) {
  if (!c.end_tag && c.tag == "script") {
    c.state = State::kScript;
    c.js = JS::kCode;
    c.prev = 0;
  } else if (!c.end_tag && c.tag == "style") {
    c.state = State::kStyle;
  } else if (!c.end_tag && (c.tag == "textarea" || c.tag == "title")) {
    c.state = State::kRCDATA;
  } else {
    c.state = State::kText;
  }
  c.tail.clear();
}

// Raw text ends at "</tag" in any letter case.
bool rawTextEnds(Ctx& c, char ch) {
  // tail is a sliding window as long as the end tag's beginning, 8 characters for "</script". A
  // match counts even inside a script's string, because a browser ends the element there as well.
  c.tail.push_back(ToLower(ch));
  const std::string end = "</" + c.tag;
  if (c.tail.size() > end.size()) c.tail.erase(0, c.tail.size() - end.size());
  if (c.tail == end) {
    // tag keeps its name and end_tag is set, so the ">" still to come takes endOfTag to kText.
    c.state = State::kTag;
    c.end_tag = true;
    c.tail.clear();
    return true;
  }
  return false;
}

// The name's first character has already been read as something other than a blank, so it is
// stored here and feed adds the rest.
void startAttr(Ctx& c, char ch) {
  c.state = State::kAttrName;
  c.attr.assign(1, ToLower(ch));
}

// Moves the state on by one character of the template's own text. Any split of the text into nodes
// gives the same result, since what is needed from earlier characters is kept in Ctx.
void feed(Ctx& c, char ch) {
  switch (c.state) {
    case State::kText:
      if (ch == '<') c.state = State::kTagOpen;
      break;
    case State::kTagOpen:
      if (ch == '!') {
        c.state = State::kMarkup;
        c.markup.clear();
      } else if (ch == '/') {
        c.state = State::kTagName;
        c.end_tag = true;
        c.tag.clear();
      } else if (std::isalpha(static_cast<unsigned char>(ch))) {
        c.state = State::kTagName;
        c.end_tag = false;
        c.tag.assign(1, ToLower(ch));
      } else {
        // A "<" before a blank or digit is text: "a < b" opens no tag.
        c.state = State::kText;
      }
      break;
    case State::kMarkup:
      c.markup.push_back(ch);
      // Only "--" directly after "<!" opens a comment; another declaration, such as a doctype,
      // runs to the next ">".
      if (c.markup == "--") {
        c.state = State::kComment;
        c.markup.clear();
      } else if (ch == '>') {
        c.state = State::kText;
      }
      break;
    case State::kComment:
      c.markup.push_back(ch);
      // From here markup holds the last three characters, enough to find "-->".
      if (c.markup.size() > 3) c.markup.erase(0, 1);
      if (c.markup == "-->") c.state = State::kText;
      break;
    case State::kTagName:
      if (isSpace(ch) || ch == '/')
        c.state = State::kTag;
      else if (ch == '>')
        endOfTag(c);
      else
        c.tag.push_back(ToLower(ch));
      break;
    case State::kTag:
      if (ch == '>')
        endOfTag(c);
      else if (!isSpace(ch) && ch != '/')
        startAttr(c, ch);
      break;
    case State::kAttrName:
      if (ch == '=')
        c.state = State::kBeforeValue;
      else if (isSpace(ch))
        c.state = State::kAfterAttrName;
      else if (ch == '>')
        endOfTag(c);
      else
        c.attr.push_back(ToLower(ch));
      break;
    case State::kAfterAttrName:
      if (ch == '=')
        c.state = State::kBeforeValue;
      else if (ch == '>')
        endOfTag(c);
      else if (!isSpace(ch))
        startAttr(c, ch);
      break;
    case State::kBeforeValue:
      if (isSpace(ch)) break;
      if (ch == '>') {
        endOfTag(c);
        break;
      }
      // The value begins, so whatever an earlier attribute left in the URL and script fields is
      // reset. A quote is used up here, while an unquoted first character falls through and counts
      // as part of the value: the "/" of href=/docs sets url_part to 1.
      c.state = State::kAttrValue;
      c.attr_type = attrTypeOf(c.attr);
      c.url_part = 0;
      c.js = JS::kCode;
      c.js_backslash = false;
      c.prev = 0;
      if (ch == '"' || ch == '\'') {
        c.quote = ch;
        break;
      }
      c.quote = 0;
      [[fallthrough]];
    case State::kAttrValue:
      // A quoted value ends only at its own quote, so blanks and ">" belong to it; an unquoted one
      // ends at a blank or at ">".
      if (c.quote != 0 ? ch == c.quote : isSpace(ch)) {
        c.state = State::kTag;
      } else if (c.quote == 0 && ch == '>') {
        endOfTag(c);
      } else if (c.attr_type == AttrType::kURL) {
        if (ch == '?' || ch == '#')
          c.url_part = 2;
        else if (c.url_part == 0)
          c.url_part = 1;
      } else if (c.attr_type == AttrType::kJS) {
        feedJS(c, ch);
      }
      break;
    case State::kRCDATA:
    case State::kStyle:
      // The contents need no tracking here; only the end tag matters.
      rawTextEnds(c, ch);
      break;
    case State::kScript:
      if (!rawTextEnds(c, ch)) feedJS(c, ch);
      break;
    case State::kJSFile:
      feedJS(c, ch);
      break;
    case State::kJSONOut:
      if (ch == '"') {
        c.state = State::kJSONStr;
        c.js_backslash = false;
      }
      break;
    case State::kJSONStr:
      if (c.js_backslash)
        c.js_backslash = false;
      else if (ch == '\\')
        c.js_backslash = true;
      else if (ch == '"')
        c.state = State::kJSONOut;
      break;
    case State::kRaw:
      break;
  }
}

// ---- Escapers. ----

// For an unquoted attribute value every character that could end it is a reference.
std::string htmlNospaceEscape(std::string_view s) {
  std::string out;
  for (char ch : s) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (isSpace(ch) || ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'' ||
        ch == '=' || ch == '`' || u < 0x20) {
      // Room enough: the highest code that gets here is 96, the backtick, and "&#96;" takes 6
      // bytes with its NUL. Bytes from 0x80 on are copied, so UTF-8 stays whole.
      char buf[8];
      std::snprintf(buf, sizeof buf, "&#%d;", u);
      out += u == 0 ? std::string("\xEF\xBF\xBD") : std::string(buf);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// A JS string's content: nothing can end the string, the script element or a comment.
std::string jsStringEscape(std::string_view s, bool slash = true) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(s[i]);
    switch (u) {
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '/':
        // "<\/" cannot close a script element; JSON output passes slash as false.
        out += slash ? "\\/" : "/";
        continue;
      case '"':
      case '\'':
      case '`':
      case '<':
      case '>':
      case '&':
      case '+':
      case '$':
      case '=': {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out += buf;
        continue;
      }
      default:
        break;
    }
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 end a line inside older scripts' strings.
    if (u == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes of the character.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(u));
  }
  return out;
}

// With whole_component only letters, digits and "-._~" stay, so that a value cannot add a
// parameter to a query. Otherwise "%" stays too, and an existing "%20" does not become "%2520".
bool urlKeeps(unsigned char c, bool whole_component) {
  if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') return true;
  if (whole_component) return false;
  static constexpr std::string_view kReserved = "!#$&*+,/:;=?@[]%'()";
  return kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// "a&b/c" stays as it is in a path, while as a whole component it becomes "a%26b%2fc".
std::string urlEscape(std::string_view s, bool whole_component) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (urlKeeps(u, whole_component)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// A URL at the start of an attribute may not name a scheme that runs code.
bool safeURLStart(std::string_view s) {
  const size_t colon = s.find(':');
  // Without a colon there is no scheme. A colon after "/", "?" or "#" is no scheme either, as in
  // "/a:b".
  if (colon == std::string_view::npos) return true;
  const size_t other = s.find_first_of("/?#");
  if (other != std::string_view::npos && other < colon) return true;
  std::string scheme;
  for (char ch : s.substr(0, colon)) scheme.push_back(ToLower(ch));
  // Any other scheme is refused, "tel:" and "data:" included, and a blank before the name makes it
  // unequal to these three.
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Style values that are not trusted may only be simple words, numbers and colours.
std::string cssFilter(std::string_view s) {
  for (char ch : s) {
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '#' || ch == '.' ||
          ch == ',' || ch == '%' || ch == '-' || ch == '_')) {
      // One character outside the set replaces the whole value: "#fff" and "10px" pass, "url(x)"
      // does not because of "(". Without ":" and ";" a value cannot start another declaration.
      return "ZgotmplZ";
    }
  }
  return std::string(s);
}

// Trusted style text still may not end the style element it stands in.
std::string trustedCSS(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/') {
      // "</style>" becomes "\3c /style>". The blank ends the CSS escape and belongs to it, and the
      // "/" is copied by the next step. A "<" before anything else stays.
      out += "\\3c ";
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

Status unsafePlace(std::string_view name, std::string_view what) {
  return Status::Error("template: " + std::string(name) + ": a value cannot stand " +
                       std::string(what));
}

// A record gives an empty string, so in HTML text it prints nothing, whereas jsValue and JSON
// output refuse it as a whole value.
std::string textOf(const TemplateValue& v) {
  if (v.is_bool()) return v.boolean() ? "true" : "false";
  if (v.is_string()) return v.str();
  return "";
}

// In code a string brings its own quotes; inside a string the template has written them and only
// the content is added. For the value a/b, x = {{.v}} gives x = "a\/b", and x = '{{.v}}' gives x =
// 'a\/b'.
Result<std::string> jsValue(const TemplateValue& v, JS js, std::string_view name) {
  switch (js) {
    case JS::kCode:
      if (v.is_bool()) return std::string(v.boolean() ? "true" : "false");
      if (v.is_string()) return "\"" + jsStringEscape(v.str()) + "\"";
      return unsafePlace(name, "in a script as a record");
    case JS::kDQ:
    case JS::kSQ:
    case JS::kTmpl:
      return jsStringEscape(textOf(v));
    case JS::kLineComment:
    case JS::kBlockComment:
      return unsafePlace(name, "inside a script comment");
  }
  return unsafePlace(name, "in a script");
}

// Picks the escaper by the state reached just before the value. In an attribute two layers apply:
// first that of the URL, script or style, then HTML's, in the reverse order of a browser, which
// decodes the references before it uses the value.
Result<std::string> escapeFor(const Ctx& c, const TemplateValue& v, std::string_view name) {
  switch (c.state) {
    case State::kText:
    case State::kRCDATA:
      return HTMLEscape(textOf(v));
    case State::kAttrValue: {
      std::string inner;
      switch (c.attr_type) {
        case AttrType::kPlain:
          inner = textOf(v);
          break;
        case AttrType::kURL: {
          const std::string s = textOf(v);
          // The scheme is checked only while nothing of the URL is written. In a query or fragment
          // the value is escaped as a whole component: in "/find?q={{.q}}" the value "a&b" becomes
          // "a%26b".
          if (c.url_part == 0 && !safeURLStart(s))
            inner = "#ZgotmplZ";
          else
            inner = urlEscape(s, c.url_part == 2);
          break;
        }
        case AttrType::kJS: {
          Result<std::string> js = jsValue(v, c.js, name);
          if (!js.ok()) return js;
          inner = *js;
          break;
        }
        case AttrType::kCSS:
          inner = v.trusted_css() ? trustedCSS(v.str()) : cssFilter(textOf(v));
          break;
      }
      // For onclick="f({{.n}})" and the value hi, jsValue gives "hi" with its quotes, and
      // HTMLEscape turns these into "&#34;", so they do not end the attribute.
      return c.quote != 0 ? HTMLEscape(inner) : htmlNospaceEscape(inner);
    }
    case State::kScript:
    case State::kJSFile:
      // No HTML escaping here or in kStyle: browsers do not decode references in these elements,
      // so "&lt;" would remain as four characters.
      return jsValue(v, c.js, name);
    case State::kStyle:
      return v.trusted_css() ? trustedCSS(v.str()) : cssFilter(textOf(v));
    // JSON documents are never inside a script element, so "/" may stay as it is.
    case State::kJSONStr:
      return jsStringEscape(textOf(v), false);
    case State::kJSONOut:
      if (v.is_bool()) return std::string(v.boolean() ? "true" : "false");
      if (v.is_string()) return "\"" + jsStringEscape(v.str(), false) + "\"";
      return unsafePlace(name, "in JSON as a record");
    case State::kRaw:
      return textOf(v);
    case State::kComment:
    case State::kMarkup:
      return unsafePlace(name, "inside a comment or declaration");
    default:
      // This also covers a value directly after "=": class={{.c}} is refused, because the state
      // becomes kAttrValue only with a quote or a first literal character.
      return unsafePlace(name, "inside a tag outside an attribute value");
  }
}

// ---- Parsing. ----

Result<std::vector<std::string>> parseField(std::string_view name, std::string_view expr) {
  // ".a.b" gives {"a", "b"}; "." alone gives an empty path, for which lookup returns the root.
  if (expr == ".") return std::vector<std::string>{};
  if (expr.empty() || expr.front() != '.') {
    return Status::Error("template: " + std::string(name) + ": unsupported action \"" +
                         std::string(expr) + "\"");
  }
  std::vector<std::string> path;
  while (!expr.empty()) {
    expr.remove_prefix(1);  // the "."
    const size_t dot = expr.find('.');
    std::string_view part = expr.substr(0, dot);
    // Reached with ".a..b" and also with ".a.", where the last dot leaves nothing behind it.
    if (part.empty()) return Status::Error("template: " + std::string(name) + ": bad field name");
    for (char ch : part) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') {
        return Status::Error("template: " + std::string(name) + ": bad field name \"" +
                             std::string(part) + "\"");
      }
    }
    path.emplace_back(part);
    expr = dot == std::string_view::npos ? std::string_view() : expr.substr(dot);
  }
  return path;
}

// The pointer returned points into root, which must outlive its use. A missing field is an error
// and not an empty value, so the data must hold even those fields that are only tested by {{if}}.
Result<const TemplateValue*> lookup(const TemplateValue& root, const std::vector<std::string>& path,
                                    std::string_view name) {
  const TemplateValue* v = &root;
  for (const std::string& part : path) {
    if (!v->is_record()) {
      return Status::Error("template: " + std::string(name) + ": can't evaluate field " + part);
    }
    auto it = v->record().find(part);
    if (it == v->record().end()) {
      return Status::Error("template: " + std::string(name) + ": no value for " + part);
    }
    v = &it->second;
  }
  return v;
}

// Appends to out and moves ctx on; after an error out may hold half an answer, which Render drops.
Status renderNodes(const std::vector<Template::Node>& nodes, const TemplateValue& data, Ctx& ctx,
                   std::string& out, std::string_view name) {
  for (const Template::Node& n : nodes) {
    switch (n.type) {
      case Template::Node::kText:
        // Fed before the next node is looked at, because that node's value is escaped by the state
        // this text leaves.
        for (char ch : n.text) feed(ctx, ch);
        out += n.text;
        break;
      case Template::Node::kValue: {
        Result<const TemplateValue*> v = lookup(data, n.path, name);
        if (!v.ok()) return v.status();
        Result<std::string> text = escapeFor(ctx, **v, name);
        if (!text.ok()) return text.status();
        out += *text;
        // A value written where a URL begins means the URL has begun.
        if (ctx.state == State::kAttrValue && ctx.attr_type == AttrType::kURL &&
            ctx.url_part == 0 && !text->empty()) {
          // An empty value leaves url_part at 0, so in href="{{.a}}{{.b}}" with an empty first
          // value the second still has its scheme checked.
          ctx.url_part = 1;
        }
        break;
      }
      case Template::Node::kIf: {
        Result<const TemplateValue*> v = lookup(data, n.path, name);
        if (!v.ok()) return v.status();
        const auto& branch = (*v)->Truthy() ? n.then_nodes : n.else_nodes;
        // The branch works on the same ctx, so the text after {{end}} goes on from the state that
        // the branch taken has left.
        if (Status s = renderNodes(branch, data, ctx, out, name); !s.ok()) return s;
        break;
      }
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<const Template>> Template::Parse(std::string_view name,
                                                        std::string_view text, TemplateKind kind) {
  auto t = std::make_shared<Template>();
  t->name_ = std::string(name);
  t->kind_ = kind;
  // The open "if" nodes, innermost last, and whether each is in its else part.
  std::vector<std::pair<Node*, bool>> open;
  // The list that new nodes go into: the innermost open if's current part, or the template's top
  // level.
  auto current = [&]() -> std::vector<Node>& {
    if (open.empty()) return t->nodes_;
    return open.back().second ? open.back().first->else_nodes : open.back().first->then_nodes;
  };
  auto fail = [&](const std::string& why) {
    return Status::Error("template: " + std::string(name) + ": " + why);
  };
  bool trim_next = false;
  while (!text.empty()) {
    const size_t start = text.find("{{");
    // Without a further "{{" start is npos, and substr takes all the rest.
    std::string literal(text.substr(0, start));
    if (trim_next) {
      const size_t keep = literal.find_first_not_of(" \t\r\n");
      literal = keep == std::string::npos ? std::string() : literal.substr(keep);
      trim_next = false;
    }
    if (start == std::string_view::npos) {
      if (!literal.empty()) current().push_back(Node{Node::kText, literal, {}, {}, {}});
      break;
    }
    std::string_view rest = text.substr(start + 2);
    const size_t end = rest.find("}}");
    if (end == std::string_view::npos) return fail("unclosed action");
    std::string_view action = rest.substr(0, end);
    text = rest.substr(end + 2);
    // The dash trims only when a blank follows it or it stands alone, and likewise below when a
    // blank precedes it: "a {{- .x -}} b" gives "a", the value and "b".
    if (!action.empty() && action.front() == '-' && (action.size() == 1 || isSpace(action[1]))) {
      const size_t keep = literal.find_last_not_of(" \t\r\n");
      literal = keep == std::string::npos ? std::string() : literal.substr(0, keep + 1);
      action.remove_prefix(1);
    }
    if (action.size() >= 2 && action.back() == '-' && isSpace(action[action.size() - 2])) {
      action.remove_suffix(1);
      // The text after the action has not been cut out yet, so its trimming waits for the next
      // pass.
      trim_next = true;
    }
    // Stored before the action is acted on, since {{else}} and {{end}} change what current()
    // returns and this text still belongs to the part before them.
    if (!literal.empty()) current().push_back(Node{Node::kText, literal, {}, {}, {}});
    action = Trim(action, kBlanks);
    if (action.starts_with("/*") && action.ends_with("*/")) continue;
    if (action == "end") {
      if (open.empty()) return fail("unexpected {{end}}");
      open.pop_back();
    } else if (action == "else") {
      // Fails for an {{else}} outside an if and for a second one in the same if.
      if (open.empty() || open.back().second) return fail("unexpected {{else}}");
      open.back().second = true;
    } else if (action.starts_with("if ") || action.starts_with("if\t")) {
      Result<std::vector<std::string>> path = parseField(name, Trim(action.substr(3), kBlanks));
      if (!path.ok()) return path.status();
      std::vector<Node>& into = current();
      into.push_back(Node{Node::kIf, "", std::move(*path), {}, {}});
      // The pointer stays valid while the if is open: nodes added meanwhile go into its own
      // branches, so the list that holds it does not grow until {{end}} has removed the pointer.
      open.emplace_back(&into.back(), false);
    } else {
      // Whatever is no keyword must be a field, so {{else if .x}} ends here as an unsupported
      // action.
      Result<std::vector<std::string>> path = parseField(name, action);
      if (!path.ok()) return path.status();
      current().push_back(Node{Node::kValue, "", std::move(*path), {}, {}});
    }
  }
  if (!open.empty()) return fail("unexpected EOF: {{if}} without {{end}}");
  return std::shared_ptr<const Template>(std::move(t));
}

// The state lives in a local Ctx and no member is changed, so one parsed template can be rendered
// again and again with different data.
Result<std::string> Template::Render(const TemplateValue& data) const {
  Ctx ctx;
  switch (kind_) {
    case TemplateKind::kHTML:
      ctx.state = State::kText;
      break;
    case TemplateKind::kJS:
      ctx.state = State::kJSFile;
      break;
    case TemplateKind::kJSON:
      ctx.state = State::kJSONOut;
      break;
    case TemplateKind::kText:
      ctx.state = State::kRaw;
      break;
  }
  std::string out;
  if (Status s = renderNodes(nodes_, data, ctx, out, name_); !s.ok()) return s;
  return out;
}

}  // namespace vantry::http
