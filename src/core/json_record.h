// Field declarations of JSON records.
//
// A record lists its fields once, in declaration order, in a static member function:
//
//   struct Rule {
//     bool Regex = false;
//     std::string Path;
//     static constexpr auto JsonFields() {
//       return std::tuple{json::MakeField("Regex", "regex", &Rule::Regex),
//                         json::MakeField("Path", "path", &Rule::Path)};
//     }
//   };
//
// Encoding, decoding, and reading or writing one field by its field name (core/json.h) all work
// from that one list, so the JSON form, the stored form and "update the field ViewMode" can never
// disagree. Members that are not listed (a file-system handle, a compiled expression) are never
// written or read. Everything here is constexpr data; it is safe from any thread.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

namespace vantry::json {

enum FieldFlags : unsigned {
  kNoFlags = 0,
  // Left out of the encoding when the value is empty: false, 0, "", an empty or absent container,
  // an absent reference.
  kOmitEmpty = 1u << 0,
  // A field holding a record (or a reference to one) whose members stand in place of the field:
  // its keys are written, and matched when decoding, as if they were the outer record's.
  // An absent reference writes nothing.
  kInline = 1u << 1,
};

template <typename T, typename M>
struct Field {
  using Record = T;
  using Member = M;

  std::string_view name;   // the record's own field name, as updates and settings name it
  std::string_view key;    // JSON key; empty: the field name
  M T::*member;
  unsigned flags = kNoFlags;
  std::string_view label;  // a human-readable label, for records shown on settings screens

  constexpr std::string_view json_key() const { return key.empty() ? name : key; }
  constexpr bool omit_empty() const { return (flags & kOmitEmpty) != 0; }
  constexpr bool is_inline() const { return (flags & kInline) != 0; }
};

template <typename T, typename M>
constexpr Field<T, M> MakeField(std::string_view name, std::string_view key, M T::*member,
                                unsigned flags = kNoFlags, std::string_view label = {}) {
  return Field<T, M>{name, key, member, flags, label};
}

// A record: a type whose fields are declared with JsonFields().
template <typename T>
concept Record = requires { T::JsonFields(); };

}  // namespace vantry::json
