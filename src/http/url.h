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

// Encodes a form value (application/x-www-form-urlencoded).
std::string FormEscape(std::string_view s);

}  // namespace vantry::http
