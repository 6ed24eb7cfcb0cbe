// The page-template engine: "{{ .Name }}", "{{ .File.Name }}", "{{ if .X }}...{{ else }}...
// {{ end }}" over a tree of values, with contextual escaping. Every value is escaped for the
// place where it lands in the output (HTML text, an attribute value, a URL, a string or value
// inside a script, a JSON string), so no datum can break out of its place. A value placed where
// no escaping is safe (inside a tag name, an attribute name, a comment) fails the rendering.
//
// A Template is immutable after Parse and may be rendered by many threads at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/status.h"

namespace vantry::http {

// One datum: text, a truth value, a text trusted as style sheet content, or a record of named
// values.
class TemplateValue {
 public:
  TemplateValue() = default;
  TemplateValue(std::string s) : v_(std::move(s)) {}    // NOLINT: implicit
  TemplateValue(const char* s) : v_(std::string(s)) {}  // NOLINT: implicit
  TemplateValue(bool b) : v_(b) {}                      // NOLINT: implicit
  static TemplateValue TrustedCSS(std::string s);
  static TemplateValue Record(std::map<std::string, TemplateValue> fields);

  bool is_string() const { return std::holds_alternative<std::string>(v_) || trusted_css_; }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_record() const {
    return std::holds_alternative<std::map<std::string, TemplateValue>>(v_);
  }
  bool trusted_css() const { return trusted_css_; }
  const std::string& str() const { return std::get<std::string>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const std::map<std::string, TemplateValue>& record() const {
    return std::get<std::map<std::string, TemplateValue>>(v_);
  }
  // The truth of a value in "if": true, a non-empty text, a non-empty record.
  bool Truthy() const;

 private:
  std::variant<std::monostate, std::string, bool, std::map<std::string, TemplateValue>> v_;
  bool trusted_css_ = false;
};

// The text with "&", "<", ">", '"' and "'" as character references (and NUL as U+FFFD): safe as
// HTML text and inside a quoted attribute value. The one HTML escaper of the program.
std::string HTMLEscape(std::string_view s);

// How the literal text of a template is read to find each value's place.
enum class TemplateKind { kHTML, kJS, kJSON, kText };

// The kind for an asset name's extension: ".html" HTML, ".js" script, ".json" JSON, else text.
TemplateKind TemplateKindFor(std::string_view name);

class Template {
 public:
  // Parses the template text. Fails on unbalanced "{{ if }}"/"{{ end }}", unknown actions or an
  // unclosed "{{".
  static Result<std::shared_ptr<const Template>> Parse(std::string_view name, std::string_view text,
                                                       TemplateKind kind);

  // Renders with the given record as the root ("."). Fails when a named value is missing or a
  // value stands where it cannot be escaped; nothing is written then.
  Result<std::string> Render(const TemplateValue& data) const;

  struct Node;

 private:
  std::string name_;
  TemplateKind kind_ = TemplateKind::kHTML;
  std::vector<Node> nodes_;
};

struct Template::Node {
  enum Type { kText, kValue, kIf } type = kText;
  std::string text;               // kText: the literal
  std::vector<std::string> path;  // kValue, kIf: the field path (empty: "." itself)
  std::vector<Node> then_nodes;   // kIf
  std::vector<Node> else_nodes;   // kIf
};

}  // namespace vantry::http
