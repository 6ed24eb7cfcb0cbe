// Small text helpers that several layers need. Letter case and white space are ASCII only and
// never depend on the locale: header names, router words, record field names and extensions are
// all ASCII, and a byte of a UTF-8 name must never change. Prefixes and suffixes are the standard
// library's (std::string_view::starts_with, ends_with). Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

// The ASCII white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kASCIISpace = " \t\n\v\f\r";

// s without the leading and trailing bytes that are in set. The result points into s.
std::string_view Trim(std::string_view s, std::string_view set);
// Trim(s, kASCIISpace).
std::string_view TrimSpace(std::string_view s);

// Whether a and b are equal when the ASCII letters of both are folded to lower case.
bool EqualFold(std::string_view a, std::string_view b);

// The ASCII letters A-Z made lower case; every other byte as it is.
char ToLower(char c);
std::string ToLower(std::string_view s);

}  // namespace vantry
