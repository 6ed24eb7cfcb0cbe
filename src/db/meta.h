// The meta page body, at offset 16 of pages 0 and 1 (the rest of the page is zero):
//   magic (u32) 0xED0CDAED, version (u32) 2, page size (u32), flags (u32) 0,
//   root bucket: root page id (u64), sequence (u64),
//   freelist page id (u64, all ones: none stored), high-water mark (u64), txid (u64),
//   checksum (u64): FNV-1a 64 over the 56 bytes before it, 0 meaning "not checked".
#pragma once

#include <cstdint>

#include "base/status.h"
#include "db/page.h"

namespace vantry::db {

constexpr uint32_t kMagic = 0xED0CDAED;
constexpr uint32_t kVersion = 2;
constexpr uint32_t kMetaBodySize = 64;

struct Meta {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  uint32_t page_size = 0;
  uint32_t flags = 0;
  PageId root = 0;
  uint64_t sequence = 0;
  PageId freelist = kNoFreelist;
  PageId hwm = 0;  // pages in use: the next page id at the end of the file
  uint64_t txid = 0;
  uint64_t checksum = 0;

  // Reads the body at p (kMetaBodySize bytes).
  static Meta Decode(const char* p);
  // Writes the body with a fresh checksum at p.
  void Encode(char* p) const;
  uint64_t Sum() const;
  // Magic ("invalid database"), version ("version mismatch"), checksum ("checksum error").
  Status Validate() const;
};

uint64_t Fnv1a64(const char* data, size_t n);

// Writes a whole meta page (header and body) for m into page, which is page_size bytes.
void WriteMetaPage(const Meta& m, char* page, uint32_t page_size);

}  // namespace vantry::db
