#include "core/front_matter.h"

#include "base/strings.h"

namespace vantry {
namespace {

// Where a YAML or TOML front matter that opens with delim ends: the end of its closing line
// (after its line feed), or npos when it is never closed. from is the start of the second line.
size_t findClosingLine(std::string_view text, std::string_view delim, size_t from) {
  size_t line = from;
  while (line < text.size()) {
    size_t eol = text.find('\n', line);
    const size_t end = eol == std::string_view::npos ? text.size() : eol;
    std::string_view l = text.substr(line, end - line);
    if (l.substr(0, delim.size()) == delim) {
      std::string_view rest = l.substr(delim.size());
      if (!rest.empty() && rest.back() == '\r' && eol != std::string_view::npos) {
        rest.remove_suffix(1);
      }
      if (rest.find_first_not_of(' ') == std::string_view::npos) {
        return eol == std::string_view::npos ? text.size() : eol + 1;
      }
    }
    if (eol == std::string_view::npos) break;
    line = eol + 1;
  }
  return std::string_view::npos;
}

// The end (one past the "}") of the JSON object that opens text, or npos.
size_t findClosingBrace(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, whatever it is
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool SplitFrontMatter(std::string_view text, std::string* front, std::string* body) {
  size_t end = std::string_view::npos;
  if (!text.empty() && text[0] == '{') {
    end = findClosingBrace(text);
  } else if (text.substr(0, 3) == "---" || text.substr(0, 3) == "+++") {
    const std::string_view delim = text.substr(0, 3);
    // The opening line holds nothing else but white space.
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return false;
    if (!TrimSpace(text.substr(3, eol - 3)).empty()) return false;
    end = findClosingLine(text, delim, eol + 1);
  }
  if (end == std::string_view::npos) return false;
  *front = std::string(TrimSpace(text.substr(0, end)));
  *body = std::string(TrimSpace(text.substr(end)));
  return true;
}

}  // namespace vantry
