// The on-disk page layout, read straight from the mapped file (or from an inline bucket's value).
// Pages are never modified through these views; a writing transaction edits Nodes instead.
//
// Page header, 16 bytes: id (u64), flags (u16), count (u16), overflow (u32).
// Branch element, 16 bytes: pos (u32), key size (u32), child page id (u64).
// Leaf element, 16 bytes: flags (u32), pos (u32), key size (u32), value size (u32).
// pos is the distance from the start of the element to its key; the value follows the key.
// Bucket header, 16 bytes: root page id (u64, 0 for an inline bucket), sequence (u64); an inline
// bucket's header is followed by the image of its single leaf page.
// Freelist page: the header, then ascending u64 page ids; a count of 0xFFFF means the first u64
// holds the real count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/coding.h"

namespace vantry::db {

using PageId = uint64_t;

constexpr uint32_t kPageHeaderSize = 16;
constexpr uint32_t kElementSize = 16;  // branch and leaf elements alike
constexpr uint32_t kBucketHeaderSize = 16;
constexpr uint16_t kBranchPage = 0x01;
constexpr uint16_t kLeafPage = 0x02;
constexpr uint16_t kMetaPage = 0x04;
constexpr uint16_t kFreelistPage = 0x10;
constexpr uint32_t kBucketLeafFlag = 0x01;
constexpr PageId kNoFreelist = ~PageId{0};
constexpr size_t kMaxKeySize = 32768;
constexpr size_t kMaxValueSize = (size_t{1} << 31) - 2;
constexpr size_t kMinKeysPerPage = 2;
// Deeper than any real tree (a page holds at least two keys): a cycle in a damaged file.
constexpr size_t kMaxTreeDepth = 64;

inline PageId PageIdOf(const char* p) { return Load64(p); }
inline uint16_t PageFlagsOf(const char* p) { return Load16(p + 8); }
inline uint16_t PageCountOf(const char* p) { return Load16(p + 10); }
inline uint32_t PageOverflowOf(const char* p) { return Load32(p + 12); }

// A page image and the number of bytes that may be read from its start. The span is what the
// bounds checks run against: (overflow + 1) pages for a mapped page, the value's size for an
// inline bucket. Points into the map or a value; valid as long as that is.
struct PageView {
  const char* data = nullptr;
  uint64_t span = 0;

  uint16_t flags() const { return PageFlagsOf(data); }
  uint16_t count() const { return PageCountOf(data); }
  bool is_leaf() const { return (flags() & kLeafPage) != 0; }
};

// A leaf page with no elements, standing in for a page that could not be read (the transaction is
// poisoned then) and for the root of a new inline bucket. Callers may compare its data pointer.
inline const PageView& EmptyLeafPage() {
  static const char* const page = [] {
    static char buf[kPageHeaderSize] = {};
    Store16(buf + 8, kLeafPage);
    return buf;
  }();
  static const PageView view{page, kPageHeaderSize};
  return view;
}

struct LeafElem {
  uint32_t flags = 0;
  std::string_view key;
  std::string_view value;
};

struct BranchElem {
  std::string_view key;
  PageId child = 0;
};

// Element i of a page whose element array is known to lie inside the span. Returns false (and
// leaves *out alone) when the element's key or value would reach past the span.
inline bool ReadLeafElem(const PageView& p, uint32_t i, LeafElem* out) {
  const uint64_t off = kPageHeaderSize + uint64_t{i} * kElementSize;
  const char* e = p.data + off;
  const uint32_t pos = Load32(e + 4), ksize = Load32(e + 8), vsize = Load32(e + 12);
  if (off + pos + ksize + vsize > p.span) return false;
  out->flags = Load32(e);
  out->key = std::string_view(e + pos, ksize);
  out->value = std::string_view(e + pos + ksize, vsize);
  return true;
}

inline bool ReadBranchElem(const PageView& p, uint32_t i, BranchElem* out) {
  const uint64_t off = kPageHeaderSize + uint64_t{i} * kElementSize;
  const char* e = p.data + off;
  const uint32_t pos = Load32(e), ksize = Load32(e + 4);
  if (off + pos + ksize > p.span) return false;
  out->key = std::string_view(e + pos, ksize);
  out->child = Load64(e + 8);
  return true;
}

// True when the header and the element array fit in the span and the kind is a tree page.
inline bool TreePageShapeOK(const PageView& p) {
  if (p.span < kPageHeaderSize) return false;
  const uint16_t f = p.flags();
  if (f != kBranchPage && f != kLeafPage) return false;
  return kPageHeaderSize + uint64_t{p.count()} * kElementSize <= p.span;
}

}  // namespace vantry::db
