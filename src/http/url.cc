/*
 * Works byte by byte between raw text and its percent-encoded form. Decoding can fail and says so
 * with nullopt, which the query splitter turns into a dropped pair; encoding has no failure
 * result. Both encoders share one set of untouched bytes and one hex writer, and differ in what
 * else they keep and in how a blank is written.
 */
#include "http/url.h"

namespace vantry::http {
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Letters, digits and "-_.~": the bytes that no part of a URL escapes.
bool isUnreserved(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '-' || ch == '_' || ch == '.' || ch == '~';
}

void appendHexEscape(std::string& out, char ch) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Where char is signed, a byte such as 0xE9 would be negative and index before kHex; unsigned,
  // it gives 14 and 9, so "%E9".
  const auto c = static_cast<unsigned char>(ch);
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}
}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must exist: for "%41" i + 2 is 2 and the size 3, so decoding goes on, while
      // "%4" stops here.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    const size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    // Splitting precedes decoding, so "%26" or "%3D" stays inside a key or value. Only the first
    // '=' splits: "a=b=c" gives "a" and "b=c".
    const size_t eq = part.find('=');
    std::optional<std::string> key = PercentDecode(part.substr(0, eq), true);
    std::optional<std::string> value = PercentDecode(
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string FormEscape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    if (isUnreserved(ch)) {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      appendHexEscape(out, ch);
    }
  }
  return out;
}

void AppendEscapedURLPath(std::string& out, std::string_view path) {
  // '%' is not kept, so an already escaped path would be escaped twice: "%20" becomes "%2520".
  static constexpr std::string_view kPathKeeps = "$&+,/:;=@";
  for (const char ch : path) {
    if (isUnreserved(ch) || kPathKeeps.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      appendHexEscape(out, ch);
    }
  }
}

std::string EscapeURLPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 8);
  AppendEscapedURLPath(out, path);
  return out;
}

}  // namespace vantry::http
