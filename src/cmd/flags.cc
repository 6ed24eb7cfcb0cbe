/*
 * Turns a command line into typed flag values and leftover arguments, and provides the quoting,
 * number and boolean helpers for it. Flags are registered first through String, Int or Bool, which
 * end in add. Parse then passes dashed arguments to parseLong or parseShort, and both store
 * through set, so conversion errors get one wording. Parsing stops at the first error or help
 * request, while flags set before it keep their new values. Usage lists the registered flags with
 * their defaults, not their current values.
 */
#include "cmd/flags.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vantry::cmd {
namespace {

// Meant for bytes below 0x80; both callers deal with higher ones themselves. Only the quote in use
// is escaped, so a double quote inside single quotes stays plain.
void appendEscaped(std::string* out, unsigned char c, char quote) {
  switch (c) {
    case '\a': *out += "\\a"; return;
    case '\b': *out += "\\b"; return;
    case '\f': *out += "\\f"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    case '\v': *out += "\\v"; return;
    case '\\': *out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<unsigned char>(quote)) {
    out->push_back('\\');
    out->push_back(quote);
    return;
  }
  if (c < 0x20 || c == 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    *out += buf;
    return;
  }
  out->push_back(static_cast<char>(c));
}

// Length of the valid UTF-8 sequence at s[i] of two or more bytes, 0 when there is none.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Bytes above 0xf4 get 3 here and are turned away on the next line. Continuation bytes and 0xc0
  // or 0xc1, which could only start overlong forms, get 0.
  size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 0;
  }
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  // The second byte decides the special cases: after 0xe0 a low one means an overlong form, after
  // 0xed a high one means a surrogate. The next line likewise refuses overlong forms after 0xf0
  // and values above U+10FFFF after 0xf4.
  if (n == 3 && ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 >= 0xa0))) return 0;
  if (n == 4 && ((c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 >= 0x90))) return 0;
  // C1 control characters (U+0080 to U+009F) are not printable.
  if (n == 2 && c == 0xc2 && c1 < 0xa0) return 0;
  return n;
}

std::string typeName(FlagType t) {
  switch (t) {
    case FlagType::kString: return "string";
    case FlagType::kInt: return "int";
    // A boolean flag needs no argument, so Usage shows no type word after its name.
    case FlagType::kBool: return "";
  }
  return "";
}

// Compares the default as text, in the form that String, Int and Bool store it. Usage leaves out
// the "(default ...)" part when this is true.
bool defaultIsZero(const Flag& f) {
  switch (f.type) {
    case FlagType::kString: return f.def_value.empty();
    case FlagType::kInt: return f.def_value == "0";
    case FlagType::kBool: return f.def_value == "false";
  }
  return true;
}

// The flag's name as the error messages show it: "-p, --port" or "--commands".
std::string displayName(const Flag& f) {
  if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

}  // namespace

std::string QuoteText(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      appendEscaped(&out, c, '"');
      ++i;
      continue;
    }
    // A valid sequence is copied whole. A byte that starts none is written as hex and skipped
    // alone, so reading picks up again at the next byte: 0xff before "a" gives "\xffa".
    if (size_t n = utf8SequenceLength(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string QuoteChar(char c) {
  std::string out = "'";
  unsigned char u = static_cast<unsigned char>(c);
  // One byte from 0x80 up is never a whole UTF-8 character, so it is shown as hex.
  if (u >= 0x80) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", u);
    out += buf;
  } else {
    appendEscaped(&out, u, '\'');
  }
  out.push_back('\'');
  return out;
}

// Takes only these exact spellings; "yes" and "on" are refused here, though the YAML reader
// accepts them. *out is written only on a match.
bool ParseOnOff(std::string_view s, bool* out) {
  static constexpr std::string_view kOn[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kOff[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kOn), std::end(kOn), s) != std::end(kOn)) {
    *out = true;
    return true;
  }
  if (std::find(std::begin(kOff), std::end(kOff), s) != std::end(kOff)) {
    *out = false;
    return true;
  }
  return false;
}

// Reads an optional sign, an optional base prefix and digits: 0x1F gives 31, 0b101 gives 5, and a
// bare leading zero means octal, so 010 gives 8. On failure *error is set and *out is untouched.
// The YAML and HCL readers depend on these rules too.
bool ParseWholeNumber(std::string_view s, int64_t* out, std::string* error) {
  const std::string quoted = QuoteText(s);
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  // Needs two characters, so a lone "0" stays decimal and keeps its digit.
  if (rest.size() >= 2 && rest[0] == '0') {
    char p = rest[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) {
      rest.remove_prefix(2);
    } else {
      base = 8;
      rest.remove_prefix(1);
    }
  }
  if (rest.empty()) {
    *error = "parsing " + quoted + ": invalid syntax";
    return false;
  }
  uint64_t value = 0;
  bool overflow = false;
  // The negative side reaches one further, to 2^63, which is why the value is gathered unsigned
  // and negated only at the end.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char ch : rest) {
    int digit;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'z') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'Z') digit = ch - 'A' + 10;
    else digit = 99;
    if (digit >= base) {
      *error = "parsing " + quoted + ": invalid syntax";
      return false;
    }
    // Tests value * base + digit > limit without computing it, since that could wrap. With value
    // 922337203685477580 in base 10, digit 7 still fits and digit 8 does not. The loop goes on
    // after an overflow, so a bad character further along is still reported as a syntax error.
    if (value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      overflow = true;
    } else {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
  }
  if (overflow) {
    *error = "parsing " + quoted + ": value out of range";
    return false;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

std::string Flag::ValueText() const {
  switch (type) {
    case FlagType::kString: return string_value;
    case FlagType::kInt: return std::to_string(int_value);
    case FlagType::kBool: return bool_value ? "true" : "false";
  }
  return {};
}

Flag* FlagSet::add(Flag flag) {
  // The maps and the caller hold plain pointers to the flag. Owning it through unique_ptr keeps
  // its address fixed when flags_ grows.
  auto owned = std::make_unique<Flag>(std::move(flag));
  Flag* f = owned.get();
  by_name_[f->name] = f;
  if (f->shorthand != 0) by_shorthand_[f->shorthand] = f;
  flags_.push_back(std::move(owned));
  return f;
}

Flag* FlagSet::String(std::string name, char shorthand, std::string def, std::string help) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.type = FlagType::kString;
  f.help = std::move(help);
  // The copy has to be made before def is moved from on the next line.
  f.def_value = def;
  f.string_value = std::move(def);
  return add(std::move(f));
}

Flag* FlagSet::Int(std::string name, char shorthand, int64_t def, std::string help) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.type = FlagType::kInt;
  f.help = std::move(help);
  f.def_value = std::to_string(def);
  f.int_value = def;
  return add(std::move(f));
}

Flag* FlagSet::Bool(std::string name, char shorthand, bool def, std::string help) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.type = FlagType::kBool;
  f.help = std::move(help);
  f.def_value = def ? "true" : "false";
  f.bool_value = def;
  return add(std::move(f));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// On failure the value and the changed mark stay as they were. An empty why stands for success, so
// each failing case has to fill it.
bool FlagSet::set(Flag* flag, const std::string& value, std::string* error) {
  std::string why;
  switch (flag->type) {
    case FlagType::kString:
      flag->string_value = value;
      break;
    case FlagType::kInt: {
      int64_t v = 0;
      if (!ParseWholeNumber(value, &v, &why)) break;
      flag->int_value = v;
      break;
    }
    case FlagType::kBool: {
      bool v = false;
      if (!ParseOnOff(value, &v)) {
        why = "parsing " + QuoteText(value) + ": invalid syntax";
        break;
      }
      flag->bool_value = v;
      break;
    }
  }
  if (!why.empty()) {
    *error = "invalid argument " + QuoteText(value) + " for " + QuoteText(displayName(*flag)) +
             " flag: " + why;
    return false;
  }
  flag->changed = true;
  return true;
}

bool FlagSet::parseLong(const std::string& arg, std::vector<std::string>::const_iterator* next,
                        std::vector<std::string>::const_iterator end, ParseResult* result) {
  std::string name = arg.substr(2);
  // Refuses "--=x" and three or more dashes; the bare "--" is handled in Parse.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *result = {Outcome::kError, "bad flag syntax: " + arg};
    return false;
  }
  std::string value;
  bool has_value = false;
  // Splits at the first '=', so "--a=b=c" gives a the value "b=c". The separate has_value tells
  // "--a=", an explicit empty value, from "--a".
  if (size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }
  auto it = by_name_.find(name);
  if (it == by_name_.end()) {
    // Help is built in only as long as no flag of that name is registered.
    if (name == "help") {
      *result = {Outcome::kHelp, {}};
    } else {
      *result = {Outcome::kError, "unknown flag: --" + name};
    }
    return false;
  }
  Flag* flag = it->second;
  if (!has_value) {
    // A boolean never takes the next argument: in "--v false" the word false is left over, and
    // only "--v=false" switches it off. Other types take the next argument even when it starts
    // with a dash.
    if (flag->type == FlagType::kBool) {
      value = "true";
    } else if (*next != end) {
      value = **next;
      ++*next;
    } else {
      *result = {Outcome::kError, "flag needs an argument: " + arg};
      return false;
    }
  }
  std::string error;
  if (!set(flag, value, &error)) {
    *result = {Outcome::kError, error};
    return false;
  }
  return true;
}

bool FlagSet::parseShort(const std::string& arg, std::vector<std::string>::const_iterator* next,
                         std::vector<std::string>::const_iterator end, ParseResult* result) {
  std::string shorthands = arg.substr(1);
  // Each round handles one letter and leaves the rest for the next. In "-vp80", with v boolean, v
  // is set to true and "p80" remains; p then takes "80" and nothing is left.
  while (!shorthands.empty()) {
    char c = shorthands[0];
    auto it = by_shorthand_.find(c);
    if (it == by_shorthand_.end()) {
      if (c == 'h') {
        *result = {Outcome::kHelp, {}};
      } else {
        *result = {Outcome::kError,
                   "unknown shorthand flag: " + QuoteChar(c) + " in -" + shorthands};
      }
      return false;
    }
    Flag* flag = it->second;
    std::string value;
    std::string rest = shorthands.substr(1);
    // Comes before the boolean case so that "-v=false" works.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);  // -p=80
      rest.clear();
    } else if (flag->type == FlagType::kBool) {
      value = "true";  // -v, possibly followed by more letters
    } else if (shorthands.size() > 1) {
      value = shorthands.substr(1);  // -p80
      rest.clear();
    } else if (*next != end) {
      value = **next;  // -p 80
      ++*next;
    } else {
      *result = {Outcome::kError,
                 "flag needs an argument: " + QuoteChar(c) + " in -" + shorthands};
      return false;
    }
    std::string error;
    if (!set(flag, value, &error)) {
      *result = {Outcome::kError, error};
      return false;
    }
    shorthands = rest;
  }
  return true;
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult result;
  auto it = args.begin();
  while (it != args.end()) {
    // The iterator moves on first, so the parse functions see the following argument and can
    // consume it as a value by advancing it again.
    const std::string& arg = *it++;
    // A lone "-" and an empty argument count as ordinary ones. These may stand between flags, as
    // parsing goes on after them.
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      continue;
    }
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        // Everything after "--" is taken as it is, even if it starts with a dash.
        args_.insert(args_.end(), it, args.end());
        break;
      }
      if (!parseLong(arg, &it, args.end(), &result)) return result;
    } else {
      if (!parseShort(arg, &it, args.end(), &result)) return result;
    }
  }
  return result;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  // The heads are built first because padding needs the widest one. Six blanks stand in for a
  // missing shorthand, so the long names line up.
  std::vector<std::string> heads;
  size_t width = 0;
  for (const Flag* f : sorted) {
    std::string head = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name
                                         : "      --" + f->name;
    std::string type = typeName(f->type);
    if (!type.empty()) head += " " + type;
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string out = "Usage of " + program_ + ":\n";
  for (size_t i = 0; i < sorted.size(); ++i) {
    const Flag* f = sorted[i];
    std::string line = heads[i];
    // The widest head gets three blanks and shorter ones more: "  -p, --port int" has 16
    // characters, so a head of 15 gets four.
    line.append(width - line.size() + 3, ' ');
    line += f->help;
    if (!defaultIsZero(*f)) {
      line += " (default " +
              (f->type == FlagType::kString ? QuoteText(f->def_value) : f->def_value) + ")";
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace vantry::cmd
