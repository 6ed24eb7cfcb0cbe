// File::GetListing and Listing::ApplySort.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "core/file.h"
#include "core/file_internal.h"
#include "core/user.h"
#include "fileutils/file.h"
#include "fileutils/file_system.h"
#include "fileutils/fileutils.h"
#include "fileutils/protected_files.h"
#include "http/mime.h"
#include "http/url.h"

namespace vantry {
namespace {

// Simple lower-case mapping of Unicode: the code points lo, lo + stride, ..., hi map to
// themselves plus delta. Sorted by lo.
struct LowerRange {
  // Both ends belong to the range. A lone code point has lo equal to hi.
  char32_t lo, hi;
  // A stride of 2 serves blocks where upper and lower case alternate: {0x0100, 0x012E, 2, 1} maps
  // 0x0100 to 0x0101 and leaves 0x0101 alone. It must not be 0, because toLower takes a remainder
  // by it.
  int stride;
  // Signed, since a lower-case form can lie below its capital: 0x0130 with -199 gives 0x69, the
  // letter "i".
  int delta;
};
// toLower examines one range per code point, the last whose lo is not above it. So ranges must not
// overlap, and a new one has to go in at its sorted place or the binary search misses entries.
constexpr LowerRange kLowerRanges[] = {
    {0x0041, 0x005A, 1, 32},     {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},      {0x0130, 0x0130, 1, -199},   {0x0132, 0x0136, 2, 1},
    {0x0139, 0x0147, 2, 1},      {0x014A, 0x0176, 2, 1},      {0x0178, 0x0178, 1, -121},
    {0x0179, 0x017D, 2, 1},      {0x0181, 0x0181, 1, 210},    {0x0182, 0x0184, 2, 1},
    {0x0186, 0x0186, 1, 206},    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},
    {0x018B, 0x018B, 1, 1},      {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},
    {0x0190, 0x0190, 1, 203},    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 205},
    {0x0194, 0x0194, 1, 207},    {0x0196, 0x0196, 1, 211},    {0x0197, 0x0197, 1, 209},
    {0x0198, 0x0198, 1, 1},      {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},
    {0x019F, 0x019F, 1, 214},    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},
    {0x01A7, 0x01A7, 1, 1},      {0x01A9, 0x01A9, 1, 218},    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 1, 218},    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 217},
    {0x01B3, 0x01B5, 2, 1},      {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},      {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 1, 2},      {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 1, 2},
    {0x01CB, 0x01DB, 2, 1},      {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},
    {0x01F2, 0x01F4, 2, 1},      {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},
    {0x01F8, 0x021E, 2, 1},      {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},
    {0x023A, 0x023A, 1, 10795},  {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, 1, -163},
    {0x023E, 0x023E, 1, 10792},  {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, 1, -195},
    {0x0244, 0x0244, 1, 69},     {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},
    {0x0370, 0x0372, 2, 1},      {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},
    {0x0386, 0x0386, 1, 38},     {0x0388, 0x038A, 1, 37},     {0x038C, 0x038C, 1, 64},
    {0x038E, 0x038F, 1, 63},     {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},
    {0x03CF, 0x03CF, 1, 8},      {0x03D8, 0x03EE, 2, 1},      {0x03F4, 0x03F4, 1, -60},
    {0x03F7, 0x03F7, 1, 1},      {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, -130},   {0x0400, 0x040F, 1, 80},     {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},      {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},
    {0x04C1, 0x04CD, 2, 1},      {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},
    {0x10A0, 0x10C5, 1, 7264},   {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},
    {0x13A0, 0x13EF, 1, 38864},  {0x13F0, 0x13F5, 1, 8},      {0x1C90, 0x1CBA, 1, -3008},
    {0x1CBD, 0x1CBF, 1, -3008},  {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},
    {0x1EA0, 0x1EFE, 2, 1},      {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},
    {0x1F28, 0x1F2F, 1, -8},     {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},     {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},
    {0x1F98, 0x1F9F, 1, -8},     {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},
    {0x1FBA, 0x1FBB, 1, -74},    {0x1FBC, 0x1FBC, 1, -9},     {0x1FC8, 0x1FCB, 1, -86},
    {0x1FCC, 0x1FCC, 1, -9},     {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},
    {0x1FE8, 0x1FE9, 1, -8},     {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},
    {0x1FF8, 0x1FF9, 1, -128},   {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},
    {0x2126, 0x2126, 1, -7517},  {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},
    {0x2132, 0x2132, 1, 28},     {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 1, 26},     {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, 1, -10743}, {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727},
    {0x2C67, 0x2C6B, 2, 1},      {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749},
    {0x2C6F, 0x2C6F, 1, -10783}, {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},
    {0x2CEB, 0x2CED, 2, 1},      {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},
    {0xA680, 0xA69A, 2, 1},      {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},
    {0xA779, 0xA77B, 2, 1},      {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},
    {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},
    {0xA796, 0xA7A8, 2, 1},      {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319},
    {0xA7AC, 0xA7AC, 1, -42315}, {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308},
    {0xA7B0, 0xA7B0, 1, -42258}, {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261},
    {0xA7B3, 0xA7B3, 1, 928},    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},
    {0xA7C5, 0xA7C5, 1, -42307}, {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},
    {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 1, 32},     {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},
    {0x10570, 0x1057A, 1, 39},   {0x1057C, 0x1058A, 1, 39},   {0x1058C, 0x10592, 1, 39},
    {0x10594, 0x10595, 1, 39},   {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},
    {0x16E40, 0x16E5F, 1, 32},   {0x1E900, 0x1E921, 1, 34},
};

// Code points the table does not cover come back unchanged, which includes U+FFFD from decodeUTF8.
char32_t toLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const LowerRange* end = std::end(kLowerRanges);
  // Finds the first range that starts after c, so the range just before it is the one candidate.
  // For 0x0104 that is {0x0100, 0x012E, 2, 1}: the distance 4 divides by 2, giving 0x0105. For
  // 0x0105 the distance 5 leaves a remainder, so it stays.
  const LowerRange* r = std::upper_bound(std::begin(kLowerRanges), end, c,
                                         [](char32_t v, const LowerRange& e) { return v < e.lo; });
  // Keeps the step back below legal if c lies before the whole table.
  if (r == std::begin(kLowerRanges)) return c;
  --r;
  // Past hi, c lies in a gap between two ranges; with a remainder, it is one of the code points
  // the stride skips.
  if (c > r->hi || (c - r->lo) % static_cast<char32_t>(r->stride) != 0) return c;
  // Added in signed 64-bit arithmetic because char32_t is unsigned and delta may be negative.
  return static_cast<char32_t>(static_cast<int64_t>(c) + r->delta);
}

// Expects a code point up to 0x10FFFF that is no surrogate, and does not check it; decodeUTF8
// returns no others. Example: 0xE9 takes the two-byte form, 0xC0 | 3 and 0x80 | 0x29, so the bytes
// are 0xC3 0xA9.
void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; answers U+FFFD and length 1 for an invalid one.
char32_t decodeUTF8(std::string_view s, size_t i, size_t* len) {
  // Read as unsigned, because plain char may be signed and bytes from 0x80 up would then compare
  // as negative numbers.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  *len = 1;
  if (c0 < 0x80) return c0;
  size_t n;
  char32_t c;
  // The smallest code point that needs this many bytes, used at the end to refuse overlong forms.
  char32_t min;
  // 0xC0 and 0xC1 are left out since they could only begin an overlong form. Stray continuation
  // bytes, 0x80 to 0xBF, match no branch and end up as U+FFFD.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, c = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, c = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, c = c0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text is refused before any byte past the end is read.
  if (i + n > s.size()) return 0xFFFD;
  for (size_t k = 1; k < n; ++k) {
    // The length stays 1 here, so the caller resumes at the very next byte and a good character
    // after a broken lead byte is not swallowed.
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  // The bytes 0xE0 0x80 0xAF, for example, decode to 0x2F, which is below the minimum 0x800 for
  // three bytes and so is refused. Surrogates and values past 0x10FFFF have no valid UTF-8 form
  // either.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  *len = n;
  return c;
}

// The name in lower case by Unicode's simple case mapping; invalid UTF-8 bytes become U+FFFD.
std::string lowerName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size() && static_cast<unsigned char>(name[i]) < 0x80) ++i;
  if (i == name.size()) {
    // ASCII alone: lowered in place.
    out.assign(name);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  // Only a starting size: the result can grow longer, as one invalid byte turns into the three
  // bytes of U+FFFD.
  out.reserve(name.size());
  i = 0;
  while (i < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      ++i;
      continue;
    }
    size_t len;
    // decodeUTF8 sets len to at least 1 even on failure, so the loop moves forward on any input.
    appendUTF8(out, toLower(decodeUTF8(name, i, &len)));
    i += len;
  }
  return out;
}

// The cleaned join of an already cleaned parent and one entry name (no "/", not "." or "..").
std::string joinEntry(const std::string& parent, std::string_view name) {
  // Without this, an entry of the top directory would become "/a" or "./a" instead of "a".
  if (parent.empty() || parent == ".") return std::string(name);
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent);
  // The root already ends in a slash, so "/" and "a" give "/a", not "//a".
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

}  // namespace

// Builds the listing in local variables and stores it in the member as the last step, so an error
// on the way leaves the member absent rather than half filled.
Status File::GetListing(const User& user) {
  // Dropped before the first check, so a failed call cannot leave an earlier listing behind.
  Listing.reset();
  if (!user.FileSystem) return Status::Error("the account has no file system");
  const fileutils::FileSystem& fs = *user.FileSystem;

  Result<fileutils::FileHandle> dir = fs.OpenFile(VirtualPath, O_RDONLY, 0);
  if (!dir.ok()) return dir.status();
  Result<std::vector<fileutils::FileInfo>> entries = dir->ReadDir();
  if (!entries.ok()) return entries.status();
  Result<std::string> base = UnescapeURLPath(URL);
  if (!base.ok()) return base.status();
  // Prepared once for the whole directory; each item then appends just its own escaped name.
  const std::string url_base = http::EscapeURLPath(*base);
  const std::string virtual_base =
      VirtualPath.empty() ? std::string() : fileutils::CleanPath(VirtualPath);
  const std::string real_base = fileutils::CleanPath(Path);

  // The zone's offset of each second seen: asking the system takes its time-zone lock and a
  // search of the zone's transitions, and the entries of a directory often share their second.
  struct KnownOffset {
    int64_t second = 0;
    int32_t offset = 0;
    // Needed because second 0 is a real time: without the flag, an unused slot would match it and
    // supply offset 0.
    bool known = false;
  };
  KnownOffset offsets[16];
  auto modTime = [&](int64_t sec, int32_t nsec) {
    // The cast keeps the slot within 0 to 15 for times before 1970: second -1 lands in slot 15,
    // where a signed remainder would give -1.
    KnownOffset& k = offsets[static_cast<uint64_t>(sec) % 16];
    if (k.known && k.second == sec) return Time::FromUnixUTC(sec, nsec).In(k.offset);
    const Time t = Time::FromUnix(sec, nsec);
    // A newer second simply replaces the one in its slot. Seconds 100 and 116 share slot 4, so
    // alternating between them costs repeated lookups but never a wrong offset.
    k = {sec, t.Offset(), true};
    return t;
  };

  // Qualified because inside this method the plain name means the member.
  auto listing = std::make_shared<vantry::Listing>();
  std::vector<File> items;
  // There is at most one item per entry, so the list never reallocates while it is filled and no
  // record is moved for growth.
  items.reserve(entries->size());
  std::string rule_path = "/";
  for (fileutils::FileInfo& entry : *entries) {
    // Rules see the bare entry name below "/", whichever directory this is, so a rule can hide
    // a name everywhere; and the entry's own path, so nothing refused to the account shows here
    // (a text item would carry its content).
    rule_path.resize(1);
    rule_path.append(entry.name);
    // Both rule checks come before a link is followed, so a broken link the account may not see
    // does not fail the listing.
    if (!user.Allowed(rule_path)) continue;
    std::string virtual_path = joinEntry(virtual_base, entry.name);
    if (!user.Allowed(virtual_path)) continue;
    if (entry.is_symlink()) {
      // A link whose target is gone makes the whole directory unlistable; one that leads to a
      // file of the server's own is left out like that file.
      Result<fileutils::FileInfo> target = fs.Stat(virtual_path);
      // Has to precede the general error test, which would otherwise end the whole listing.
      if (!target.ok() && target.status().code() == ErrProtectedFile) continue;
      if (!target.ok()) return target.status();
      // The item keeps the link's own name and paths but shows the target's size, mode and time.
      entry.size = target->size;
      entry.mode = target->mode;
      entry.mtime_sec = target->mtime_sec;
      entry.mtime_nsec = target->mtime_nsec;
    }
    // Made in its place in the list: a record is large to move.
    File& item = items.emplace_back();
    item.VirtualPath = std::move(virtual_path);
    item.IsDir = entry.is_dir();
    item.Size = entry.size;
    item.Mode = entry.mode;
    item.ModTime = modTime(entry.mtime_sec, entry.mtime_nsec);
    item.URL.reserve(url_base.size() + entry.name.size() + 1);
    item.URL = url_base;
    http::AppendEscapedURLPath(item.URL, entry.name);
    if (item.IsDir) {
      // When this directory is listed in turn, its URL is the base to which names are appended
      // with no separator added here, so the slash must already be there.
      item.URL.push_back('/');
      ++listing->NumDirs;
    } else {
      item.Extension = std::string(http::ExtensionOf(entry.name));
      ++listing->NumFiles;
    }
    item.Path = joinEntry(real_base, entry.name);
    // The name is moved out only now, after its last use above; from here on read item.Name, not
    // entry.name.
    item.Name = std::move(entry.name);
    // The item shows with whatever type detection managed to set.
    (void)internal::DetectFileType(item, false, dir->fd(), item.Name.c_str(), entry.is_regular());
  }
  // An empty result leaves Items unset, a case ApplySort tests for.
  if (!items.empty()) listing->Items = std::move(items);
  Listing = std::move(listing);
  return {};
}

// Reorders Items in place by the texts in Sort and Order. An Order other than "desc" means
// ascending, and an unknown Sort then falls back to the name. Records with equal keys may end up
// in either order, since std::sort is not stable.
void Listing::ApplySort() {
  enum class By { kName, kSize, kModified };
  const bool desc = Order == "desc";
  By by;
  if (Sort == "name") {
    by = By::kName;
  } else if (Sort == "size") {
    by = By::kSize;
  } else if (Sort == "modified") {
    by = By::kModified;
  } else if (desc) {
    return;  // an unknown key keeps the directory's order when descending
  } else {
    by = By::kName;
  }
  if (!Items || Items->size() < 2) return;
  std::vector<File>& items = *Items;

  // Sort small keys that hold their record's index, then move each record once.
  std::vector<uint32_t> order(items.size());
  auto sortKeys = [&](auto& keys, auto less) {
    if (desc) {
      // Descending swaps the arguments instead of negating the result: a negated less would call
      // equal keys less than each other, which std::sort does not allow. The full order is
      // reversed, so directories that lead when ascending come last.
      std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return less(b, a); });
    } else {
      std::sort(keys.begin(), keys.end(), less);
    }
    // From here order[i] is the old index of the record that belongs at position i.
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  };
  switch (by) {
    case By::kName: {
      struct Key {
        bool dir;
        uint32_t index;
        std::string lower;
      };
      std::vector<Key> keys;
      keys.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        // The lowered name is made once per record, not again in every comparison.
        keys.push_back({items[i].IsDir, static_cast<uint32_t>(i), lowerName(items[i].Name)});
      }
      sortKeys(keys, [](const Key& a, const Key& b) {
        if (a.dir != b.dir) return a.dir;
        // Compares bytes as unsigned, which for UTF-8 is the same as code point order; no
        // language's own collation applies.
        return a.lower < b.lower;
      });
      break;
    }
    case By::kSize: {
      struct Key {
        int64_t size;
        uint32_t index;
      };
      std::vector<Key> keys;
      keys.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        // Lowering a directory's key puts it before the files: one of size 4096 gets -2147479552,
        // below any file of size 0 or more.
        keys.push_back(
            {items[i].Size - (items[i].IsDir ? int64_t{2147483648} : 0), static_cast<uint32_t>(i)});
      }
      sortKeys(keys, [](const Key& a, const Key& b) { return a.size < b.size; });
      break;
    }
    case By::kModified: {
      struct Key {
        Time time;
        uint32_t index;
      };
      std::vector<Key> keys;
      keys.reserve(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        keys.push_back({items[i].ModTime, static_cast<uint32_t>(i)});
      }
      // Directories get no precedence here; they mix with files by time alone.
      sortKeys(keys, [](const Key& a, const Key& b) { return a.time.Before(b.time); });
      break;
    }
  }
  // Position i takes the record from order[i]: follow each cycle of the permutation with one
  // record in hand, so nothing is copied and no second array is needed.
  std::vector<bool> placed(items.size(), false);
  // Example: records A, B, C with order {2, 0, 1}. A is held, position 0 takes C, position 2 takes
  // B, and position 1 closes the cycle with A, giving C, A, B.
  for (size_t start = 0; start < items.size(); ++start) {
    // Skips records moved as part of an earlier cycle and those already in place; the latter also
    // avoids moving a record onto itself.
    if (placed[start] || order[start] == start) continue;
    File held = std::move(items[start]);
    size_t pos = start;
    for (;;) {
      placed[pos] = true;
      const size_t from = order[pos];
      // The cycle is back where it began. The record at start was moved out and its place
      // refilled, so the one wanted here is the held one.
      if (from == start) {
        items[pos] = std::move(held);
        break;
      }
      // The target's own record has already gone to its new place or into held, so nothing is
      // lost; taking from the source leaves the next gap to fill.
      items[pos] = std::move(items[from]);
      pos = from;
    }
  }
}

}  // namespace vantry
