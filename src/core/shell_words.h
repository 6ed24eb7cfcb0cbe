// Splitting a command line into words by shell quoting rules (no expansion of any kind).
//
// Words are runs of word characters, quoted runs ("..." with backslash escapes, '...' taken
// literally) and backslash-escaped characters, joined when adjacent; "#" between words starts a
// comment up to the end of the line. Characters outside ASCII and the remaining control
// characters are refused outside double quotes. Pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace vantry {

// The words of text, or an error whose message is the reason alone (for instance
// "EOF found when expecting closing quote.").
Result<std::vector<std::string>> SplitShellWords(std::string_view text);

}  // namespace vantry
