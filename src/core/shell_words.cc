/*
 * Splits a command text into words in two unrelated ways. SplitShellWords is a state machine: each
 * step decodes one character, sorts it into a class, and lets the current state and that class
 * decide whether its bytes join the word, end it, or only change the state. Nothing is expanded or
 * run, and an error discards the words found so far. SplitCommandLine just cuts at single spaces
 * and knows no quotes.
 */
#include "core/shell_words.h"

#include <cstdint>

namespace vantry {
namespace {

enum class CharClass { kWord, kSpace, kDoubleQuote, kSingleQuote, kEscape, kComment, kOther };

CharClass classify(char32_t c) {
  // Operators such as '|', '>', ';' and '$' are ordinary word characters here, so "a>b" is one
  // word. Whatever is not named, such as a backtick, a control character or any non-ASCII
  // character, becomes kOther and is accepted only inside quotes.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return CharClass::kWord;
  }
  switch (c) {
    case '.': case '_': case '-': case ',': case '/': case '@': case '$': case '*': case '(':
    case ')': case '+': case '=': case '>': case '<': case ':': case ';': case '&': case '^':
    case '%': case '~': case '|': case '!': case '?': case '[': case ']': case '{': case '}':
      return CharClass::kWord;
    case ' ': case '\t': case '\r': case '\n':
      return CharClass::kSpace;
    case '"': return CharClass::kDoubleQuote;
    case '\'': return CharClass::kSingleQuote;
    case '\\': return CharClass::kEscape;
    case '#': return CharClass::kComment;
    default: return CharClass::kOther;
  }
}

// Reads one character (code point) at text[*pos]; invalid UTF-8 reads as U+FFFD, one byte long.
char32_t nextRune(std::string_view text, size_t* pos, size_t* len) {
  // *pos must be less than text.size(), as p[0] is read unchecked. The position itself is left for
  // the caller to advance by *len.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + *pos;
  const size_t n = text.size() - *pos;
  const unsigned char c = p[0];
  // Tests a following byte, and is false past the end of the text. The narrower limits passed
  // below refuse overlong forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF
  // (after F4).
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  char32_t r = 0xFFFD;
  size_t l = 1;
  if (c < 0x80) {
    r = c;
  } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    // C3 A9 gives (3 << 6) | 0x29 = 233, the letter é.
    r = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    l = 2;
  } else if (((c == 0xE0 && cont(1, 0xA0)) || (c >= 0xE1 && c <= 0xEC && cont(1)) ||
              (c == 0xED && cont(1, 0x80, 0x9F)) || (c >= 0xEE && cont(1))) &&
             c <= 0xEF && cont(2)) {
    r = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    l = 3;
  } else if (((c == 0xF0 && cont(1, 0x90)) || (c >= 0xF1 && c <= 0xF3 && cont(1)) ||
              (c == 0xF4 && cont(1, 0x80, 0x8F))) &&
             cont(2) && cont(3)) {
    r = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    l = 4;
  }
  *len = l;
  return r;
}

Status parseError(std::string message) {
  return Status(std::make_error_code(std::errc::invalid_argument), std::move(message));
}

// The character is reported as its decimal code point: an unquoted é ends in "233", an invalid
// byte in "65533".
Status runeError(const char* prefix, char32_t r) {
  return parseError(std::string(prefix) + std::to_string(static_cast<uint32_t>(r)));
}

// kStart means that no word is open; kWord means one is, even if it is still empty. The two
// escaping states differ in where they return to: kWord or kDoubleQuoted.
enum class State { kStart, kWord, kEscaping, kEscapingQuoted, kDoubleQuoted, kSingleQuoted, kComment };

}  // namespace

Result<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  State state = State::kStart;
  size_t pos = 0;
  while (true) {
    if (pos >= text.size()) {
      switch (state) {
        case State::kStart:
        case State::kComment:
          return words;
        case State::kWord:
          // Pushed even when empty, so a text of just two quotes gives one empty word.
          words.push_back(std::move(word));
          return words;
        case State::kEscaping:
        case State::kEscapingQuoted:
          return parseError("EOF found after escape character");
        case State::kDoubleQuoted:
        case State::kSingleQuoted:
          return parseError("EOF found when expecting closing quote.");
      }
    }
    size_t len = 1;
    const char32_t r = nextRune(text, &pos, &len);
    // The original bytes are kept, not the decoded value, so invalid UTF-8 inside quotes passes
    // through unchanged.
    const std::string_view bytes = text.substr(pos, len);
    const CharClass cls = classify(r);
    pos += len;
    switch (state) {
      case State::kStart:
        switch (cls) {
          case CharClass::kSpace: break;
          case CharClass::kWord: word.append(bytes); state = State::kWord; break;
          // The quote itself is dropped. Closing it leads to kWord, not kStart, so a"b c"d becomes
          // the single word "ab cd".
          case CharClass::kDoubleQuote: state = State::kDoubleQuoted; break;
          case CharClass::kSingleQuote: state = State::kSingleQuoted; break;
          case CharClass::kEscape: state = State::kEscaping; break;
          case CharClass::kComment: state = State::kComment; break;
          case CharClass::kOther: return runeError("Unknown rune: ", r);
        }
        break;
      case State::kWord:
        switch (cls) {
          case CharClass::kWord:
          // '#' opens a comment only where a word could start; "a#b" stays one word.
          case CharClass::kComment: word.append(bytes); break;
          case CharClass::kSpace:
            words.push_back(std::move(word));
            // A moved-from string has no certain content, so it is cleared before the next word is
            // built.
            word.clear();
            state = State::kStart;
            break;
          case CharClass::kDoubleQuote: state = State::kDoubleQuoted; break;
          case CharClass::kSingleQuote: state = State::kSingleQuoted; break;
          case CharClass::kEscape: state = State::kEscaping; break;
          case CharClass::kOther: return runeError("Uknown rune: ", r);
        }
        break;
      case State::kEscaping:
        if (cls == CharClass::kOther) return runeError("Uknown rune: ", r);
        word.append(bytes);
        state = State::kWord;
        break;
      case State::kEscapingQuoted:
        if (cls == CharClass::kOther) return runeError("Uknown rune: ", r);
        word.append(bytes);
        state = State::kDoubleQuoted;
        break;
      case State::kDoubleQuoted:
        if (cls == CharClass::kDoubleQuote) {
          state = State::kWord;
        } else if (cls == CharClass::kEscape) {
          state = State::kEscapingQuoted;
        } else {
          word.append(bytes);
        }
        break;
      case State::kSingleQuoted:
        // A backslash has no meaning here, so a single quote cannot be escaped inside single
        // quotes.
        if (cls == CharClass::kSingleQuote) {
          state = State::kWord;
        } else {
          word.append(bytes);
        }
        break;
      case State::kComment:
        // Only a line feed ends a comment; a carriage return alone does not.
        if (r == '\n') state = State::kStart;
        break;
    }
  }
}

// Each space ends a word, so "a  b" gives "a", "" and "b", and an empty line gives one empty word.
// Tabs and quotes stay in the words.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    // With no space left, the count is larger than what remains, and substr takes everything to
    // the end.
    words.emplace_back(line.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return words;
}

}  // namespace vantry
