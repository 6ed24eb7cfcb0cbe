#include "http/sniff.h"

#include <algorithm>
#include <cstdint>

namespace vantry::http {
namespace {

using namespace std::string_view_literals;

unsigned char at(std::string_view data, size_t i) { return static_cast<unsigned char>(data[i]); }

bool isWhitespace(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' ';
}

// A control byte that no text holds (blanks and ESC are text).
bool isBinaryData(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// data begins with pattern once each of its bytes is ANDed with the mask's byte; an empty mask
// compares every byte as it is.
bool matchesPattern(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const unsigned char b = mask.empty() ? at(data, i) : at(data, i) & at(mask, i);
    if (b != at(pattern, i)) return false;
  }
  return true;
}

// An HTML tag (or "<!--") in any letter case, ended by a blank or ">": "<p>" is HTML, "<pre" of
// a text about prefixes is not.
bool matchesHTMLTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char b = at(data, i);
    if (tag[i] >= 'A' && tag[i] <= 'Z') b &= 0xDF;  // lower-case letters to upper case
    if (b != at(tag, i)) return false;
  }
  return data[tag.size()] == ' ' || data[tag.size()] == '>';
}

// An ISO base media file ("ftyp" box first) that names an mp4 brand: as its major brand or among
// its compatible brands. The four bytes after the major brand are its version, no brand. A
// QuickTime file (brand "qt  ") is no MP4.
bool isMP4(std::string_view data) {
  if (data.size() < 12) return false;
  const uint32_t box = static_cast<uint32_t>(at(data, 0)) << 24 |
                       static_cast<uint32_t>(at(data, 1)) << 16 |
                       static_cast<uint32_t>(at(data, 2)) << 8 | at(data, 3);
  if (data.size() < box || box % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (size_t i = 16; i < box; i += 4) {
    if (data.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-length integer from its first byte: one more than the zero bits
// before the first set bit, at most 8.
size_t vintLength(unsigned char first) {
  size_t n = 1;
  for (unsigned mask = 0x80; n < 8 && (first & mask) == 0; mask >>= 1) ++n;
  return n;
}

// An EBML header (Matroska) whose DocType element, near its start, holds "webm" (zero bytes
// before it allowed). Other Matroska files are not WebM.
bool isWebM(std::string_view data) {
  if (!data.starts_with("\x1A\x45\xDF\xA3"sv)) return false;
  for (size_t i = 4; i + 1 < data.size() && i < 38; ++i) {
    if (at(data, i) != 0x42 || at(data, i + 1) != 0x82) continue;  // the DocType element's ID
    size_t value = i + 2;
    if (value >= data.size()) return false;
    value += vintLength(at(data, value));  // past the element's size
    while (value < data.size() && data[value] == '\0') ++value;
    if (data.substr(value, 4) == "webm") return true;
  }
  return false;
}

// The length in bytes of the MPEG audio Layer III frame whose header starts at data[at_byte],
// or 0 when no such header stands there (also a free-format frame, whose length is unknown).
size_t mp3FrameLength(std::string_view data, size_t at_byte) {
  if (data.size() < at_byte + 4) return 0;
  const unsigned char b1 = at(data, at_byte + 1), b2 = at(data, at_byte + 2);
  if (at(data, at_byte) != 0xFF || (b1 & 0xE0) != 0xE0) return 0;  // the frame sync
  const unsigned version = (b1 >> 3) & 3;                          // 3: MPEG-1, 2: MPEG-2, 0: 2.5
  const unsigned layer = (b1 >> 1) & 3;                            // 1: Layer III
  const unsigned bitrate_index = b2 >> 4;
  const unsigned rate_index = (b2 >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return 0;
  static constexpr uint32_t kMPEG1Kbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                            112, 128, 160, 192, 224, 256, 320};
  static constexpr uint32_t kMPEG2Kbps[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                            64, 80, 96, 112, 128, 144, 160};
  static constexpr uint32_t kMPEG1Rates[] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t bitrate = (mpeg1 ? kMPEG1Kbps : kMPEG2Kbps)[bitrate_index] * 1000;
  // MPEG-2 halves the sampling rates of MPEG-1, MPEG-2.5 quarters them.
  const uint32_t rate = kMPEG1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint32_t padding = (b2 >> 1) & 1;
  return (mpeg1 ? 144 : 72) * bitrate / rate + padding;
}

// MPEG audio without an ID3 tag: a Layer III frame header, and another where that frame ends.
bool isMP3WithoutID3(std::string_view data) {
  const size_t first = mp3FrameLength(data, 0);
  return first >= 4 && mp3FrameLength(data, first) != 0;
}

struct Row {
  enum Kind { kPattern, kHTMLTag, kMP4, kWebM, kMP3, kEOT } kind;
  std::string_view pattern;
  std::string_view mask;  // for kPattern; empty: every byte as it is
  bool after_whitespace;  // the pattern may follow whitespace
  std::string_view type;
};

constexpr std::string_view kHTML = "text/html; charset=utf-8";

constexpr Row html(std::string_view tag) { return {Row::kHTMLTag, tag, {}, true, kHTML}; }
constexpr Row exact(std::string_view pattern, std::string_view type) {
  return {Row::kPattern, pattern, {}, false, type};
}
constexpr Row masked(std::string_view mask, std::string_view pattern, std::string_view type) {
  return {Row::kPattern, pattern, mask, false, type};
}
constexpr Row special(Row::Kind kind, std::string_view type) { return {kind, {}, {}, false, type}; }

// The browsers' tables in their order: a resource that may hold scripts (HTML, XML, PDF), the
// text signatures, images, audio and video, fonts, archives. WebAssembly is our own last row.
constexpr Row kRows[] = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    {Row::kPattern, "<?xml", {}, true, "text/xml; charset=utf-8"},
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),
    // Byte-order marks.
    masked("\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    masked("\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"),
    masked("\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"),
    // Images.
    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),  // a cursor
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"),
    exact("\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"),
    exact("\xFF\xD8\xFF"sv, "image/jpeg"),
    // Audio and video.
    masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "audio/aiff"),
    exact("ID3", "audio/mpeg"),
    exact("OggS\x00"sv, "application/ogg"),
    exact("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "video/avi"),
    masked("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
           "audio/wave"),
    special(Row::kMP4, "video/mp4"),
    special(Row::kWebM, "video/webm"),
    special(Row::kMP3, "audio/mpeg"),
    // Fonts.
    special(Row::kEOT, "application/vnd.ms-fontobject"),
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),
    // Archives.
    exact("\x1F\x8B\x08"sv, "application/x-gzip"),
    exact("PK\x03\x04"sv, "application/zip"),
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),  // RAR 5
    exact("\x00"
          "asm"sv,
          "application/wasm"),
};

bool matches(const Row& row, std::string_view data) {
  switch (row.kind) {
    case Row::kPattern:
      return matchesPattern(data, row.pattern, row.mask);
    case Row::kHTMLTag:
      return matchesHTMLTag(data, row.pattern);
    case Row::kMP4:
      return isMP4(data);
    case Row::kWebM:
      return isWebM(data);
    case Row::kMP3:
      return isMP3WithoutID3(data);
    case Row::kEOT:
      // Embedded OpenType: its magic number "LP" stands at offset 34, after sizes and flags.
      return data.size() >= 36 && data.substr(34, 2) == "LP";
  }
  return false;
}

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);
  size_t text_start = 0;
  while (text_start < data.size() && isWhitespace(at(data, text_start))) ++text_start;
  for (const Row& row : kRows) {
    if (matches(row, row.after_whitespace ? data.substr(text_start) : data)) return row.type;
  }
  if (std::none_of(data.begin(), data.end(),
                   [](char c) { return isBinaryData(static_cast<unsigned char>(c)); }))
    return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace vantry::http
