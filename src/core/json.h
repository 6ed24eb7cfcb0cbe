// The one JSON codec of the system: the database, the API and the token payload all use it.
//
// Encoding (Encode) is compact and exact: record members in declaration order under their JSON
// keys, map keys in ascending byte order, byte lists as padded standard Base64, absent lists,
// maps and references as null, times as RFC 3339 with only the needed fraction digits, and texts
// with the escapes of EscapeString.
//
// Decoding (Decode) is lenient about keys and strict about types: a member matches a field by
// its key exactly, else without regard to case; unknown members are ignored; fields the object
// does not name keep their values; null leaves a text, number, boolean or time unchanged and
// makes a list, map or reference absent; decoding into a map adds or replaces entries; decoding
// into a list replaces it. A member of the wrong type fails the whole decoding, and then the
// target is left as it was.
//
// Supported value types: bool, integers, double, std::string, Time, byte lists
// (std::vector<uint8_t>), std::vector<T>, std::map<std::string, T>, std::optional<T> (absent is
// null), std::shared_ptr<T> / std::unique_ptr<T> (null is absent), boost::json::value (passed
// through), and records (core/json_record.h).
//
// Always parse JSON text through ParseJSON: Boost.JSON's parse() keeps its value stack in an
// unaligned buffer, which faults on strict-alignment targets.
//
// All functions are reentrant; they touch only their arguments.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "base/status.h"
#include "base/strings.h"
#include "base/time.h"
#include "core/json_record.h"

namespace vantry::json {

// ---- Parsing ---------------------------------------------------------------------------------

// The whole text as one JSON value; trailing non-space text is an error. Invalid UTF-8 inside
// strings is accepted here and replaced by U+FFFD when decoded into a text; an unpaired
// surrogate escape ("\ud800") reads as U+FFFD.
Result<boost::json::value> ParseJSON(std::string_view text);
// Only the first JSON value of the text; whatever follows it is ignored.
Result<boost::json::value> ParseFirstJSON(std::string_view text);

// ---- Writing ---------------------------------------------------------------------------------

// Appends text as a JSON string (with quotes) to out: \" \\ \n \r \t, other control characters
// as \u00xx, "<" ">" "&" U+2028 U+2029 as \u escapes, each byte of invalid UTF-8 as \ufffd.
void EscapeString(std::string& out, std::string_view text);
// text with every invalid UTF-8 byte replaced by U+FFFD.
std::string ValidUTF8(std::string_view text);

class Writer {
 public:
  void Null() { out_ += "null"; }
  void Bool(bool b) { out_ += b ? "true" : "false"; }
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);  // non-finite values are written as null
  void String(std::string_view s) { EscapeString(out_, s); }
  void Raw(std::string_view s) { out_ += s; }
  void Char(char c) { out_.push_back(c); }
  // The start of an object member: "," unless it is the first, the key and ":".
  void Key(std::string_view key, bool& first);
  // The same for a key known to need no escape (at most 250 bytes), in one write.
  void PlainKey(std::string_view key, bool& first) {
    char buf[256];
    size_t n = 0;
    if (!first) buf[n++] = ',';
    first = false;
    buf[n++] = '"';
    key.copy(buf + n, key.size());
    n += key.size();
    buf[n++] = '"';
    buf[n++] = ':';
    out_.append(buf, n);
  }
  void Value(const boost::json::value& v);  // objects with their keys sorted

  std::string& out() { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// ---- Type traits -----------------------------------------------------------------------------

namespace internal {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T> struct IsMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};
template <typename T> struct IsSharedPtr : std::false_type {};
template <typename T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T> struct IsUniquePtr : std::false_type {};
template <typename T, typename D> struct IsUniquePtr<std::unique_ptr<T, D>> : std::true_type {};

template <typename T>
inline constexpr bool kIsBytes = std::is_same_v<T, std::vector<uint8_t>>;
template <typename T>
inline constexpr bool kIsPointer = IsSharedPtr<T>::value || IsUniquePtr<T>::value;

std::string_view KindName(const boost::json::value& v);
Status TypeError(const boost::json::value& v, std::string_view where, std::string_view want);
void EncodeBytes(Writer& w, const std::vector<uint8_t>& b);
Status DecodeBytes(const boost::json::value& v, std::vector<uint8_t>& out, std::string_view where);
Status DecodeTime(const boost::json::value& v, Time& out, std::string_view where);
Status DecodeText(const boost::json::value& v, std::string& out, std::string_view where);

template <typename I>
Status DecodeInteger(const boost::json::value& v, I& out, std::string_view where) {
  if (v.is_null()) return {};
  if (v.is_int64()) {
    const int64_t x = v.get_int64();
    if constexpr (std::is_signed_v<I>) {
      if (x >= std::numeric_limits<I>::min() && x <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(x);
        return {};
      }
    } else {
      if (x >= 0 && static_cast<uint64_t>(x) <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(x);
        return {};
      }
    }
  } else if (v.is_uint64()) {
    const uint64_t x = v.get_uint64();
    if (x <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(x);
      return {};
    }
  }
  return TypeError(v, where, "integer");
}

template <typename T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value() || IsEmptyValue(*v);
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (kIsPointer<T>) {
    return v == nullptr;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v.is_null();
  } else {
    return false;  // records and times are never empty
  }
}

}  // namespace internal

// ---- Encoding --------------------------------------------------------------------------------

template <typename T>
void EncodeValue(Writer& w, const T& v);

namespace internal {

template <Record T>
void EncodeMembers(Writer& w, const T& r, bool& first);

// Whether a key goes out as it is (see EscapeString).
constexpr bool IsPlainKey(std::string_view key) {
  for (char c : key) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      return false;
    }
  }
  return key.size() <= 250;
}

// Whether every key a record declares goes out as it is: known when the program is compiled.
template <Record T>
constexpr bool HasPlainKeys() {
  return std::apply([](const auto&... f) { return (IsPlainKey(f.json_key()) && ...); },
                    T::JsonFields());
}

template <typename T, typename F>
void EncodeField(Writer& w, const T& r, const F& f, bool& first) {
  const auto& v = r.*(f.member);
  using M = std::remove_cvref_t<decltype(v)>;
  if (f.is_inline()) {
    if constexpr (kIsPointer<M>) {
      if (v) EncodeMembers(w, *v, first);
    } else if constexpr (Record<M>) {
      EncodeMembers(w, v, first);
    }
    return;
  }
  if (f.omit_empty() && IsEmptyValue(v)) return;
  if constexpr (HasPlainKeys<T>()) {
    w.PlainKey(f.json_key(), first);
  } else {
    w.Key(f.json_key(), first);
  }
  EncodeValue(w, v);
}

template <Record T>
void EncodeMembers(Writer& w, const T& r, bool& first) {
  // The declarations once, made when the program is compiled, not on every record.
  static constexpr auto kFields = T::JsonFields();
  std::apply([&](const auto&... f) { (EncodeField(w, r, f, first), ...); }, kFields);
}

}  // namespace internal

template <typename T>
void EncodeValue(Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    w.Char('"');
    v.AppendRFC3339(w.out());
    w.Char('"');
  } else if constexpr (internal::kIsBytes<T>) {
    internal::EncodeBytes(w, v);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    w.Value(v);
  } else if constexpr (internal::IsOptional<T>::value) {
    if (!v) {
      // An absent byte list, list or map is null, like any other absent value.
      w.Null();
    } else {
      EncodeValue(w, *v);
    }
  } else if constexpr (internal::kIsPointer<T>) {
    if (!v) {
      w.Null();
    } else {
      EncodeValue(w, *v);
    }
  } else if constexpr (internal::IsVector<T>::value) {
    w.Char('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.Char(',');
      first = false;
      EncodeValue(w, e);
    }
    w.Char(']');
  } else if constexpr (internal::IsMap<T>::value) {
    // std::map<std::string, ...> is ordered by char_traits, which compares as unsigned bytes.
    w.Raw("{");
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) w.Raw(",");
      first = false;
      w.String(k);
      w.Raw(":");
      EncodeValue(w, e);
    }
    w.Raw("}");
  } else if constexpr (Record<T>) {
    w.Char('{');
    bool first = true;
    internal::EncodeMembers(w, v, first);
    w.Char('}');
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// The compact JSON text of v.
template <typename T>
std::string Encode(const T& v) {
  Writer w;
  EncodeValue(w, v);
  return w.Take();
}

// ---- Decoding --------------------------------------------------------------------------------

// Decodes v into out in place (see the rules at the top). On failure out may be partly changed;
// use Decode/DecodeInto for all-or-nothing. where names the value in error messages.
template <typename T>
Status DecodeValue(const boost::json::value& v, T& out, std::string_view where = "value");

namespace internal {

template <Record T>
bool HasKey(std::string_view key, bool fold);

template <typename F>
bool FieldHasKey(const F& f, std::string_view key, bool fold) {
  using M = typename F::Member;
  if (f.is_inline()) {
    if constexpr (kIsPointer<M>) {
      return HasKey<typename M::element_type>(key, fold);
    } else if constexpr (Record<M>) {
      return HasKey<M>(key, fold);
    }
    return false;
  }
  return fold ? EqualFold(f.json_key(), key) : f.json_key() == key;
}

template <Record T>
bool HasKey(std::string_view key, bool fold) {
  return std::apply([&](const auto&... f) { return (FieldHasKey(f, key, fold) || ...); },
                    T::JsonFields());
}

template <Record T>
Status DecodeMember(T& r, std::string_view key, bool fold, const boost::json::value& v, bool& found);

template <typename T, typename F>
Status DecodeFieldMember(T& r, const F& f, std::string_view key, bool fold,
                         const boost::json::value& v, bool& found) {
  if (found || !FieldHasKey(f, key, fold)) return {};
  auto& m = r.*(f.member);
  using M = typename F::Member;
  if (f.is_inline()) {
    if constexpr (IsSharedPtr<M>::value) {
      // Copy on write: the pointee may be shared with other copies of the record.
      auto fresh = m ? std::make_shared<typename M::element_type>(*m)
                     : std::make_shared<typename M::element_type>();
      Status s = DecodeMember(*fresh, key, fold, v, found);
      m = std::move(fresh);
      return s;
    } else if constexpr (IsUniquePtr<M>::value) {
      if (!m) m = std::make_unique<typename M::element_type>();
      return DecodeMember(*m, key, fold, v, found);
    } else if constexpr (Record<M>) {
      return DecodeMember(m, key, fold, v, found);
    }
    return {};
  }
  found = true;
  return DecodeValue(v, m, f.json_key());
}

template <Record T>
Status DecodeMember(T& r, std::string_view key, bool fold, const boost::json::value& v, bool& found) {
  Status status;
  std::apply(
      [&](const auto&... f) {
        ((status.ok() ? (void)(status = DecodeFieldMember(r, f, key, fold, v, found)) : (void)0),
         ...);
      },
      T::JsonFields());
  return status;
}

}  // namespace internal

template <typename T>
Status DecodeValue(const boost::json::value& v, T& out, std::string_view where) {
  if constexpr (std::is_same_v<T, boost::json::value>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return internal::TypeError(v, where, "boolean");
    out = v.get_bool();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return internal::DecodeInteger(v, out, where);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_null()) return {};
    if (!v.is_number()) return internal::TypeError(v, where, "number");
    out = static_cast<T>(v.to_number<double>());
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return internal::DecodeText(v, out, where);
  } else if constexpr (std::is_same_v<T, Time>) {
    return internal::DecodeTime(v, out, where);
  } else if constexpr (internal::kIsBytes<T>) {
    return internal::DecodeBytes(v, out, where);
  } else if constexpr (internal::IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out.emplace();
    return DecodeValue(v, *out, where);
  } else if constexpr (internal::IsSharedPtr<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    // Copy on write: the pointee may be shared with other copies of the record.
    auto fresh = out ? std::make_shared<typename T::element_type>(*out)
                     : std::make_shared<typename T::element_type>();
    Status s = DecodeValue(v, *fresh, where);
    out = std::move(fresh);
    return s;
  } else if constexpr (internal::IsUniquePtr<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!out) out = std::make_unique<typename T::element_type>();
    return DecodeValue(v, *out, where);
  } else if constexpr (internal::IsVector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return internal::TypeError(v, where, "array");
    T fresh;
    fresh.reserve(v.get_array().size());
    for (const boost::json::value& e : v.get_array()) {
      fresh.emplace_back();
      Status s = DecodeValue(e, fresh.back(), where);
      if (!s.ok()) return s;
    }
    out = std::move(fresh);
    return {};
  } else if constexpr (internal::IsMap<T>::value) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_object()) return internal::TypeError(v, where, "object");
    for (const auto& kv : v.get_object()) {
      typename T::mapped_type e{};
      Status s = DecodeValue(kv.value(), e, where);
      if (!s.ok()) return s;
      out[ValidUTF8(std::string_view(kv.key().data(), kv.key().size()))] = std::move(e);
    }
    return {};
  } else if constexpr (Record<T>) {
    if (v.is_null()) return {};
    if (!v.is_object()) return internal::TypeError(v, where, "object");
    for (const auto& kv : v.get_object()) {
      const std::string_view key(kv.key().data(), kv.key().size());
      bool found = false;
      Status s = internal::DecodeMember(out, key, /*fold=*/false, kv.value(), found);
      if (s.ok() && !found) s = internal::DecodeMember(out, key, /*fold=*/true, kv.value(), found);
      if (!s.ok()) return s;
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

// Decodes the JSON value v into out, all or nothing: on failure out is unchanged.
template <typename T>
Status DecodeInto(const boost::json::value& v, T& out) {
  if constexpr (std::is_copy_constructible_v<T>) {
    T work = out;
    Status s = DecodeValue(v, work);
    if (s.ok()) out = std::move(work);
    return s;
  } else {
    return DecodeValue(v, out);
  }
}

// Parses text (one whole JSON document) and decodes it into out, all or nothing.
template <typename T>
Status Decode(std::string_view text, T& out) {
  Result<boost::json::value> v = ParseJSON(text);
  if (!v.ok()) return v.status();
  return DecodeInto(*v, out);
}

// ---- Fields by name --------------------------------------------------------------------------

// What a record declares about one field, for code that walks the fields (settings screens).
struct FieldInfo {
  std::string_view name;
  std::string_view key;
  std::string_view label;
  unsigned flags;
};

// Calls fn(const FieldInfo&, const auto& value) for each declared field, in declaration order.
template <Record T, typename Fn>
void ForEachField(const T& r, Fn&& fn) {
  std::apply(
      [&](const auto&... f) {
        (fn(FieldInfo{f.name, f.json_key(), f.label, f.flags}, r.*(f.member)), ...);
      },
      T::JsonFields());
}

// Whether the record declares a field with this name (exactly, or without regard to case).
template <Record T>
bool HasField(std::string_view name, bool fold = false) {
  return std::apply(
      [&](const auto&... f) {
        return ((fold ? EqualFold(f.name, name) : f.name == name) || ...);
      },
      T::JsonFields());
}

// Sets the field named name (exactly, else without regard to case) from a JSON value, by the
// decoding rules. Unknown name: ErrInvalidUpdateField. On a wrong type the field is unchanged.
template <Record T>
Status SetField(T& r, std::string_view name, const boost::json::value& v) {
  const bool fold = !HasField<T>(name, false);
  if (fold && !HasField<T>(name, true)) {
    return Status(ErrInvalidUpdateField, "invalid field to update: " + std::string(name));
  }
  bool done = false;
  Status status;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (done) return;
              if (fold ? !EqualFold(f.name, name) : f.name != name) return;
              done = true;
              auto work = r.*(f.member);
              status = DecodeValue(v, work, f.json_key());
              if (status.ok()) r.*(f.member) = std::move(work);
            }(),
            ...);
      },
      T::JsonFields());
  return status;
}

// Copies the field named name (exactly) from src to dst. Unknown name: ErrInvalidUpdateField.
template <Record T>
Status CopyField(T& dst, const T& src, std::string_view name) {
  bool done = false;
  std::apply(
      [&](const auto&... f) {
        ((!done && f.name == name ? (void)(dst.*(f.member) = src.*(f.member), done = true)
                                  : (void)0),
         ...);
      },
      T::JsonFields());
  if (!done) return Status(ErrInvalidUpdateField, "invalid field to update: " + std::string(name));
  return {};
}

// The JSON text of the field named name (exactly). Unknown name: ErrInvalidUpdateField.
template <Record T>
Result<std::string> EncodeField(const T& r, std::string_view name) {
  std::optional<std::string> out;
  std::apply(
      [&](const auto&... f) {
        ((!out && f.name == name ? (void)(out = Encode(r.*(f.member))) : (void)0), ...);
      },
      T::JsonFields());
  if (!out) return Status(ErrInvalidUpdateField, "invalid field to update: " + std::string(name));
  return std::move(*out);
}

}  // namespace vantry::json
