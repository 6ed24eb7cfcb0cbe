// Splitting the front matter (YAML between "---" lines, TOML between "+++" lines, or a leading
// JSON object) off the body of a text document. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

// When text opens with a front matter that is closed, sets *front to the front matter (the
// delimiters or braces included) and *body to what follows it, each trimmed of white space at
// both ends, and answers true. Otherwise answers false and leaves both untouched.
bool SplitFrontMatter(std::string_view text, std::string* front, std::string* body);

}  // namespace vantry
