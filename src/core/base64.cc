/*
 * Converts bytes to Base64 text and back with one encoder and one decoder, shared by the standard
 * and the URL form. The public functions only choose the alphabet or its decode table and the
 * padding rule. Both directions work on groups of three bytes and four characters and treat a
 * shorter last group apart. Decoding is strict: a wrong length, a foreign byte or stray low bits
 * give an invalid_argument status and no partial output.
 */
#include "core/base64.h"

#include <array>

namespace vantry {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(const uint8_t* p, size_t n, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One byte is left: its 8 bits fill two characters, the second ending in four zero bits. For "M"
  // (77) the values are 19 and 16, which gives "TQ" or, padded, "TQ==".
  if (i + 1 == n) {
    const uint32_t v = uint32_t{p[i]} << 16;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out += "==";
  } else if (i + 2 == n) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// The value of each byte in an alphabet, -1 for bytes outside it.
constexpr std::array<int8_t, 256> decodeTable(const char* alphabet) {
  std::array<int8_t, 256> table{};
  for (int8_t& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kStdTable = decodeTable(kStd);
constexpr std::array<int8_t, 256> kURLTable = decodeTable(kURL);

Result<std::vector<uint8_t>> decode(std::string_view text, const std::array<int8_t, 256>& table,
                                    bool padding_required) {
  auto bad = [&] {
    return Status(std::make_error_code(std::errc::invalid_argument), "illegal base64 data");
  };
  // Owns the filtered copy that text refers to after the reassignment, so it must live as long as
  // text is read.
  std::string clean;
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    clean.reserve(text.size());
    for (char c : text) {
      if (c != '\n' && c != '\r') clean.push_back(c);
    }
    text = clean;
  }
  size_t pads = 0;
  // At most two pads are taken off; a third stays in the text and is refused further down, since
  // "=" is in neither alphabet.
  while (!text.empty() && text.back() == '=' && pads < 2) {
    text.remove_suffix(1);
    ++pads;
  }
  const size_t rem = text.size() % 4;
  // A single left-over character carries six bits, too few for a byte.
  if (rem == 1) return bad();
  if (pads > 0 && (text.size() + pads) % 4 != 0) return bad();
  if (padding_required && rem != 0 && pads == 0) return bad();
  std::vector<uint8_t> out(text.size() / 4 * 3 + (rem == 0 ? 0 : rem - 1));
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t* o = out.data();
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const int a = table[p[i]], b = table[p[i + 1]], c = table[p[i + 2]], d = table[p[i + 3]];
    // -1 has the sign bit set, so the OR is negative as soon as one of the four is.
    if ((a | b | c | d) < 0) return bad();
    const uint32_t v = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                       (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
    *o++ = static_cast<uint8_t>(v >> 16);
    *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  if (rem != 0) {
    uint32_t v = 0;
    for (size_t k = 0; k < rem; ++k) {
      const int x = table[p[i + k]];
      if (x < 0) return bad();
      v = (v << 6) | static_cast<uint32_t>(x);
    }
    // Two characters hold one byte and 4 bits more, three hold two bytes and 2 bits more; the
    // bits beyond the last byte must be zero.
    const int extra = rem == 2 ? 4 : 2;
    // "TQ" gives v = 19 * 64 + 16 = 1232, whose low four bits are zero, and 1232 >> 4 = 77 is "M".
    // "TR" gives 1233 and is refused, so two texts cannot differ only in bits that the decoded
    // bytes would drop.
    if ((v & ((1u << extra) - 1)) != 0) return bad();
    v >>= extra;
    if (rem == 3) *o++ = static_cast<uint8_t>(v >> 8);
    *o++ = static_cast<uint8_t>(v);
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> b) { return encode(b.data(), b.size(), kStd, true); }
std::string Base64Encode(std::string_view b) {
  return encode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kStd, true);
}
Result<std::vector<uint8_t>> Base64Decode(std::string_view text) { return decode(text, kStdTable, true); }

std::string Base64URLEncode(std::span<const uint8_t> b) { return encode(b.data(), b.size(), kURL, false); }
std::string Base64URLEncode(std::string_view b) {
  return encode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kURL, false);
}
Result<std::vector<uint8_t>> Base64URLDecode(std::string_view text) { return decode(text, kURLTable, false); }

}  // namespace vantry
