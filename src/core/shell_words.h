// Splitting a command line into words by shell quoting rules (no expansion of any kind).
//
// Words are runs of word characters, quoted runs ("..." with backslash escapes, '...' taken
// literally) and backslash-escaped characters, joined when adjacent; "#" between words starts a
// comment up to the end of the line. Characters outside ASCII and the remaining control
// characters are refused outside double quotes. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

// The words of text, or an error whose message is the reason alone (for instance
// "EOF found when expecting closing quote.").
Result<std::vector<std::string>> SplitShellWords(std::string_view text);

// Splits a command line at every single space, with no quoting rules: consecutive spaces give
// empty words and nothing is trimmed (a trailing line feed stays part of the last word). The
// console's words, and the pieces in which a hook line's trailing "&" is found.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace vantry
