/*
 * Both directions of Base64 run through two helpers that take the alphabet as an argument, so the
 * public functions only choose a table and a padding rule. Encoding packs three bytes into a
 * 24-bit number and cuts it into four 6-bit indexes. Decoding shifts the indexes back into an
 * accumulator and takes a byte out as soon as eight bits are there.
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
    // The bytes 77, 97, 110 ("Man") give the indexes 19, 22, 5, 46, hence "TWFu".
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One byte left over needs two characters: 77 gives 19 and 16, "TQ", the low four bits of the
  // second index being zero.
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

Result<std::vector<uint8_t>> decode(std::string_view text, const char* alphabet, bool padding_required) {
  std::array<int8_t, 256> table;
  table.fill(-1);
  // The cast keeps the index in 0..255 where char is signed.
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  auto bad = [&] {
    return Status(std::make_error_code(std::errc::invalid_argument), "illegal base64 data");
  };
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  size_t pads = 0;
  // A third "=" stays in the text and fails the table lookup below.
  while (!clean.empty() && clean.back() == '=' && pads < 2) {
    clean.pop_back();
    ++pads;
  }
  const size_t rem = clean.size() % 4;
  // A single left-over character carries 6 bits, too few for a byte.
  if (rem == 1) return bad();
  // Padding, where given, must complete the last group of four, even if it is optional: "TQ=" is
  // refused.
  if (pads > 0 && (clean.size() + pads) % 4 != 0) return bad();
  if (padding_required && rem != 0 && pads == 0) return bad();
  std::vector<uint8_t> out;
  out.reserve(clean.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : clean) {
    const int v = table[static_cast<uint8_t>(c)];
    if (v < 0) return bad();
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Only the unused low bits are kept. For "TQ" the accumulator reaches 19 * 64 + 16 = 1232;
      // 1232 >> 4 is the byte 77 and the remainder is 0. "TR" would leave 1.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return bad();  // bits beyond the last byte must be zero
  return out;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> b) { return encode(b.data(), b.size(), kStd, true); }
std::string Base64Encode(std::string_view b) {
  return encode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kStd, true);
}
Result<std::vector<uint8_t>> Base64Decode(std::string_view text) { return decode(text, kStd, true); }

std::string Base64URLEncode(std::span<const uint8_t> b) { return encode(b.data(), b.size(), kURL, false); }
std::string Base64URLEncode(std::string_view b) {
  return encode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), kURL, false);
}
Result<std::vector<uint8_t>> Base64URLDecode(std::string_view text) { return decode(text, kURL, false); }

}  // namespace vantry
