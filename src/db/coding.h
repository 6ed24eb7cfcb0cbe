// Loads and stores of the integers in page structures.
//
// Page integers are kept in the machine's own byte order, so a file written by a big-endian build
// is not readable by a little-endian one (the magic number will not match). Every access goes
// through memcpy: page bytes are never cast to structs, because fields are not aligned once a
// page image sits inside another value (inline buckets) and unaligned loads fault on MIPS.
#pragma once

#include <cstdint>
#include <cstring>

namespace vantry::db {

inline uint16_t Load16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store16(char* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store32(char* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void Store64(char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace vantry::db
