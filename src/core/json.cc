#include "core/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include <boost/json/parser.hpp>

#include "core/base64.h"

namespace vantry::json {
namespace {

// Length of the valid UTF-8 sequence at p (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0 when the byte at p does not start one.
size_t utf8SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  // Tests the bound before reading the byte, so a sequence cut off by the end of the text counts
  // as invalid instead of being read past its end.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // The first byte decides which second bytes are allowed. E0 needs A0 or more, as less would be
  // an overlong form; ED stops at 9F, so ED A0 80 (U+D800) gives 0; F0 and F4 are narrowed in the
  // same way.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  // Stray continuation bytes, C0, C1 and F5 to FF end up here.
  return 0;
}

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes that go out as they are.
constexpr auto kPlainASCII = [] {
  // Covers all 256 byte values so that any unsigned byte can be an index. Bytes from 0x80 up stay
  // false, which makes the scan in EscapeString stop at them.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// The value of the four hexadecimal digits at text[i], or -1.
int hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = text[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// The parser refuses a whole document over one unpaired surrogate escape ("\ud800"), which
// browsers and other JSON writers do send; it stands for U+FFFD. Such escapes are rewritten to
// "\ufffd", which has the same length, so that everything else keeps its place in the text.
// None when the text holds no unpaired surrogate escape.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 1 < text.size()) {
    size_t next = i + 2;  // past this escape
    if (text[i + 1] == 'u') {
      // Malformed digits give -1, which fails the range test, so the escape stays as it is for the
      // parser to judge.
      const int unit = hex4(text, i + 2);
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        next = i + 6;
        const bool paired = unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' &&
                            text[i + 7] == 'u' && hex4(text, i + 8) >= 0xDC00 &&
                            hex4(text, i + 8) <= 0xDFFF;
        if (paired) {
          next = i + 12;
        } else {
          // The copy is made at the first replacement only. The search goes on in the original
          // text, whose positions stay valid for the copy because the lengths are equal.
          if (!out) out.emplace(text);
          out->replace(i + 2, 4, "fffd");
        }
      }
    }
    i = text.find('\\', next);
  }
  return out;
}

Result<boost::json::value> parse(std::string_view text, bool first_only) {
  // Must live until parsing is done, since text may point into it.
  const std::optional<std::string> mended = replaceLoneSurrogates(text);
  if (mended) text = *mended;
  try {
    // The parser's value stack must be aligned for boost::json::value; an unaligned buffer
    // faults on strict-alignment CPUs.
    alignas(boost::json::value) unsigned char buffer[4096];
    boost::json::parse_options options;
    options.allow_invalid_utf8 = true;
    options.max_depth = 10000;
    // The buffer is scratch space for the parser. The finished value takes its memory from the
    // default storage, so it may outlive this function.
    boost::json::parser parser(boost::json::storage_ptr(), options, buffer, sizeof buffer);
    boost::system::error_code ec;
    // write_some stops after the first complete value, while write reports an error for anything
    // but white space behind it.
    if (first_only) {
      parser.write_some(text.data(), text.size(), ec);
    } else {
      parser.write(text.data(), text.size(), ec);
    }
    if (ec) {
      return Status(std::make_error_code(std::errc::invalid_argument),
                    "invalid JSON: " + ec.message());
    }
    return parser.release();
  } catch (const std::exception& e) {
    return Status::Error(std::string("invalid JSON: ") + e.what());
  }
}

}  // namespace

Result<boost::json::value> ParseJSON(std::string_view text) { return parse(text, false); }
Result<boost::json::value> ParseFirstJSON(std::string_view text) { return parse(text, true); }

void EscapeString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && kPlainASCII[p[i]]) ++i;
  // Most texts (names, paths, keys) need no escape: one write, quotes and all.
  if (i == n && n <= 254) {
    char buf[256];
    buf[0] = '"';
    std::memcpy(buf + 1, text.data(), n);
    buf[n + 1] = '"';
    out.append(buf, n + 2);
    return;
  }
  out.push_back('"');
  size_t plain_start = 0;
  auto flush = [&](size_t end) { out.append(text.data() + plain_start, end - plain_start); };
  while (i < n) {
    while (i < n && kPlainASCII[p[i]]) ++i;
    if (i == n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t len = utf8SequenceLength(p + i, n - i);
      if (len == 0) {
        flush(i);
        out += "\\ufffd";
        plain_start = ++i;
        continue;
      }
      // U+2028 and U+2029 (E2 80 A8/A9) end lines in JavaScript.
      if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        flush(i);
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
        plain_start = i;
        continue;
      }
      i += len;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    plain_start = ++i;
  }
  flush(n);
  out.push_back('"');
}

std::string ValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const size_t len = utf8SequenceLength(p + i, n - i);
    if (len == 0) break;
    i += len;
  }
  // Valid text, the usual case, is copied in one go; otherwise the second loop resumes at the
  // first bad byte.
  if (i == n) return std::string(text);
  std::string out(text.substr(0, i));
  while (i < n) {
    const size_t len = utf8SequenceLength(p + i, n - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

void Writer::Key(std::string_view key, bool& first) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const bool plain =
      key.size() <= 250 && std::all_of(p, p + key.size(), [](unsigned char c) { return kPlainASCII[c]; });
  if (!plain) {
    if (!first) out_.push_back(',');
    first = false;
    EscapeString(out_, key);
    out_.push_back(':');
    return;
  }
  // A key as records declare it: written with its comma, quotes and colon at once.
  char buf[256];
  size_t n = 0;
  if (!first) buf[n++] = ',';
  first = false;
  buf[n++] = '"';
  std::memcpy(buf + n, key.data(), key.size());
  n += key.size();
  buf[n++] = '"';
  buf[n++] = ':';
  out_.append(buf, n);
}

void Writer::Int(int64_t v) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars can't run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Uint(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::Double(double v) {
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  char buf[64];
  const double a = std::fabs(v);
  // Plain decimals in the usual range, exponents beyond it; always the shortest exact form.
  const bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto r = std::to_chars(buf, buf + sizeof buf, v,
                         sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (sci) {
    // 1e-07 -> 1e-7
    const size_t e = s.find('e');
    // Matches two-digit exponents only: in 1e-07 the "e" is at 1 and four characters remain from
    // there. 1e-100 has five and is left alone.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && s.size() - e == 4) {
      s.erase(e + 2, 1);
    }
  }
  out_ += s;
}

void Writer::Value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: Null(); break;
    case boost::json::kind::bool_: Bool(v.get_bool()); break;
    case boost::json::kind::int64: Int(v.get_int64()); break;
    case boost::json::kind::uint64: Uint(v.get_uint64()); break;
    case boost::json::kind::double_: Double(v.get_double()); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      String(std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      Raw("[");
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) Raw(",");
        first = false;
        Value(e);
      }
      Raw("]");
      break;
    }
    case boost::json::kind::object: {
      // Sorting pointers leaves v untouched and copies no members. The text then doesn't depend on
      // the order in which members were inserted.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& kv : v.get_object()) members.push_back(&kv);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key().data(), a->key().size()) <
               std::string_view(b->key().data(), b->key().size());
      });
      Raw("{");
      bool first = true;
      for (const auto* kv : members) {
        if (!first) Raw(",");
        first = false;
        String(std::string_view(kv->key().data(), kv->key().size()));
        Raw(":");
        Value(kv->value());
      }
      Raw("}");
      break;
    }
  }
}

namespace internal {

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::string: return "string";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "value";
}

Status TypeError(const boost::json::value& v, std::string_view where, std::string_view want) {
  // For example: json: cannot decode string into "k" (want boolean).
  std::string msg = "json: cannot decode ";
  msg.append(KindName(v)).append(" into \"").append(where).append("\" (want ").append(want).append(")");
  return Status(std::make_error_code(std::errc::invalid_argument), std::move(msg));
}

void EncodeBytes(Writer& w, const std::vector<uint8_t>& b) {
  // Base64 output holds no character that needs escaping, so it bypasses EscapeString.
  w.Raw("\"");
  w.Raw(Base64Encode(std::span<const uint8_t>(b.data(), b.size())));
  w.Raw("\"");
}

Status DecodeBytes(const boost::json::value& v, std::vector<uint8_t>& out, std::string_view where) {
  if (v.is_null()) {
    // Null empties a byte list, whereas DecodeTime and DecodeText keep the old value on null.
    out.clear();
    return {};
  }
  if (!v.is_string()) return TypeError(v, where, "base64 string");
  const auto& s = v.get_string();
  Result<std::vector<uint8_t>> bytes = Base64Decode(std::string_view(s.data(), s.size()));
  if (!bytes.ok()) return bytes.status().Wrap(std::string("json: \"") + std::string(where) + "\"");
  out = std::move(*bytes);
  return {};
}

Status DecodeTime(const boost::json::value& v, Time& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, where, "time string");
  const auto& s = v.get_string();
  Result<Time> t = Time::ParseRFC3339(std::string_view(s.data(), s.size()));
  if (!t.ok()) return t.status().Wrap(std::string("json: \"") + std::string(where) + "\"");
  out = *t;
  return {};
}

Status DecodeText(const boost::json::value& v, std::string& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, where, "string");
  const auto& s = v.get_string();
  // The parser lets invalid UTF-8 through, so it has to be replaced here before the text reaches a
  // field.
  out = ValidUTF8(std::string_view(s.data(), s.size()));
  return {};
}

}  // namespace internal
}  // namespace vantry::json
