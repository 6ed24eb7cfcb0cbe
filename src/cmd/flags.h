// FlagSet: the program's command-line parser. Long flags take two dashes ("--port 80",
// "--port=80"), one-letter forms one dash ("-p 80", "-p80", "-p=80", and several on/off
// letters together, "-vx"). An on/off flag alone means on; only "--flag=false" switches it off,
// and the argument after it is never its value. Arguments that are not flags are kept and "--"
// ends the flags. Not safe for concurrent use; it is filled and parsed once at start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::cmd {

enum class FlagType { kString, kInt, kBool };

struct Flag {
  std::string name;       // long name
  char shorthand = 0;     // one-letter form, 0 for none
  FlagType type = FlagType::kString;
  std::string help;
  std::string def_value;  // default as text ("0", "false", "./vantry.db")
  bool changed = false;   // given on the command line

  // The current value (the default until the command line sets it).
  std::string string_value;
  int64_t int_value = 0;
  bool bool_value = false;

  // The value as text: a number in decimal, on/off as "true"/"false".
  std::string ValueText() const;
};

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kOk;
    std::string message;  // the error message for kError
  };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Declarations; a shorthand of 0 means none. The returned pointer stays valid for the life of
  // the set.
  Flag* String(std::string name, char shorthand, std::string def, std::string help);
  Flag* Int(std::string name, char shorthand, int64_t def, std::string help);
  Flag* Bool(std::string name, char shorthand, bool def, std::string help);

  // Parses the arguments after the program name. Stops at the first error.
  ParseResult Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and one aligned line per flag, sorted by long name.
  std::string Usage() const;

  // nullptr when no flag has that long name.
  const Flag* Lookup(std::string_view name) const;

  // The arguments that were not flags, in order.
  const std::vector<std::string>& args() const { return args_; }

 private:
  Flag* add(Flag flag);
  // Sets a flag from text; on failure fills *error with the full message.
  bool set(Flag* flag, const std::string& value, std::string* error);
  bool parseLong(const std::string& arg, std::vector<std::string>::const_iterator* next,
                 std::vector<std::string>::const_iterator end, ParseResult* result);
  bool parseShort(const std::string& arg, std::vector<std::string>::const_iterator* next,
                  std::vector<std::string>::const_iterator end, ParseResult* result);

  std::string program_;
  std::vector<std::unique_ptr<Flag>> flags_;  // declaration order
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::map<char, Flag*> by_shorthand_;
  std::vector<std::string> args_;
};

// Text in double quotes with backslash escapes for quotes, backslashes and unprintable bytes.
std::string QuoteText(std::string_view s);
// One character in single quotes, escaped likewise.
std::string QuoteChar(char c);

// On/off texts: "1", "t", "T", "TRUE", "true", "True" and their "0"/"f" counterparts.
// False when the text is neither.
bool ParseOnOff(std::string_view s, bool* out);

// A whole number: optional sign, then decimal, "0x" hexadecimal, "0o" or a leading "0" octal, or
// "0b" binary. On failure *error says why ("parsing \"x\": invalid syntax").
bool ParseWholeNumber(std::string_view s, int64_t* out, std::string* error);

}  // namespace vantry::cmd
