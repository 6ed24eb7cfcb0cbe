/*
 * Converts a Meta to and from its fixed 64-byte layout and guards it with a checksum. Encode,
 * Decode and Sum depend on the same offsets, so a field can be moved only in all of them together.
 */
#include "db/meta.h"

#include <cstring>

#include "db/coding.h"
#include "db/errors.h"

namespace vantry::db {

uint64_t Fnv1a64(const char* data, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    // The cast matters where char is signed: a byte of 0x80 or more would be sign-extended and
    // change the hash. The multiplication wraps modulo 2^64, as FNV-1a requires.
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

Meta Meta::Decode(const char* p) {
  Meta m;
  m.magic = Load32(p);
  m.version = Load32(p + 4);
  m.page_size = Load32(p + 8);
  m.flags = Load32(p + 12);
  m.root = Load64(p + 16);
  m.sequence = Load64(p + 24);
  m.freelist = Load64(p + 32);
  m.hwm = Load64(p + 40);
  m.txid = Load64(p + 48);
  m.checksum = Load64(p + 56);
  return m;
}

namespace {

void encodeFields(const Meta& m, char* p) {
  Store32(p, m.magic);
  Store32(p + 4, m.version);
  Store32(p + 8, m.page_size);
  Store32(p + 12, m.flags);
  Store64(p + 16, m.root);
  Store64(p + 24, m.sequence);
  Store64(p + 32, m.freelist);
  Store64(p + 40, m.hwm);
  Store64(p + 48, m.txid);
}

}  // namespace

uint64_t Meta::Sum() const {
  char buf[kMetaBodySize];
  encodeFields(*this, buf);
  // Covers bytes 0 to 55, the fields before the checksum, so the stored checksum doesn't affect
  // its own value.
  return Fnv1a64(buf, 56);
}

void Meta::Encode(char* p) const {
  encodeFields(*this, p);
  Store64(p + 56, Sum());
}

Status Meta::Validate() const {
  // Magic comes first, so a file of another kind is reported as invalid and not as a version
  // mismatch.
  if (magic != kMagic) return Status(ErrInvalid);
  if (version != kVersion) return Status(ErrVersionMismatch);
  if (checksum != 0 && checksum != Sum()) return Status(ErrChecksum);
  return Status();
}

void WriteMetaPage(const Meta& m, char* page, uint32_t page_size) {
  std::memset(page, 0, page_size);
  // Txid 8 goes to page 0 and 9 to page 1, so consecutive commits alternate. The caller must write
  // the buffer at that page.
  Store64(page, m.txid % 2);
  Store16(page + 8, kMetaPage);
  m.Encode(page + kPageHeaderSize);
}

}  // namespace vantry::db
