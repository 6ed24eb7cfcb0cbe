// Percent-decoding and query parsing for request targets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry::http {

// Decodes %XX escapes (and "+" as a blank when plus_is_space). nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// Splits "a=1&b=2" into decoded pairs, in order. Pairs that fail to decode are skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// A path escaped for a URL: letters, digits, "-_.~" and "$&+,/:;=@" stay, every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string EscapeURLPath(std::string_view path);
// Appends the escaped form of path to out.
void AppendEscapedURLPath(std::string& out, std::string_view path);

// Encodes a form value (application/x-www-form-urlencoded).
std::string FormEscape(std::string_view s);

}  // namespace vantry::http
