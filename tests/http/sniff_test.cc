/*
 * Feeds DetectContentType byte strings and compares the MIME type it answers. Most inputs are
 * literals in one table, while two helpers build the longer ones: a small EBML header and a run of
 * MP3 frames. The rows pair formats that match with near misses, such as a wrong box size or a
 * leading space, so that a rule made too loose shows up as well as one that is missing. A separate
 * test fixes how many leading bytes have a say.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace vantry::http {
namespace {

using namespace std::string_literals;

// An EBML header (the start of a Matroska or WebM file) whose DocType element holds doctype.
std::string ebml(std::string_view doctype) {
  std::string body =
      "\x42\x86\x81\x01"  // EBMLVersion 1
      "\x42\xF7\x81\x01"  // EBMLReadVersion 1
      "\x42\x82"s;        // DocType
  // EBML sizes have variable length: a set top bit marks a one-byte size and the other seven bits
  // hold the value, so "webm" with 4 bytes gives 0x84. The body then has 10 + 1 + 4 = 15 bytes and
  // its own size byte is 0x8F. Seven set bits mean "size unknown", so the body must stay at 126
  // bytes or less, which leaves 115 for doctype.
  body += static_cast<char>(0x80 | doctype.size());
  body += doctype;
  return "\x1A\x45\xDF\xA3"s + static_cast<char>(0x80 | body.size()) + body;
}

// Two MPEG-1 Layer III frames of 128 kbit/s at 44.1 kHz, each 417 bytes long.
std::string mp3Frames(size_t frames) {
  std::string out;
  // An unpadded frame has 144 * 128000 / 44100 = 417 bytes, rounded down: 4 of header and 413 of
  // filler. The header needs the s suffix because its last byte is zero. With two frames the
  // second header starts at offset 417, still within the first 512 bytes; with one frame there is
  // nothing at that offset to confirm the first.
  for (size_t i = 0; i < frames; ++i) out += "\xFF\xFB\x90\x00"s + std::string(413, '\x00');
  return out;
}

TEST(DetectContentTypeTest, FollowsTheBrowsersTable) {
  struct Case {
    const char* what;
    // A std::string and not a char pointer, since many inputs hold zero bytes. Their literals need
    // the s suffix, or the string would end at the first zero.
    std::string data;
    std::string_view want;
  };
  // In the mp4 rows the first four bytes are the big-endian size of the ftyp box. 0x18 is 24: 8
  // bytes of size and type, 4 of major brand, 4 of minor version and two compatible brands of 4.
  // Some literals are split because a hex escape takes in the hex digits after it: \x04 written
  // directly before AIFF would swallow the A.
  const Case cases[] = {
      // Text and binary.
      {"empty", "", "text/plain; charset=utf-8"},
      {"plain", "Hello, world\n", "text/plain; charset=utf-8"},
      {"control byte", "Hello\x01", "application/octet-stream"},
      {"escape is text", "\x1b[0m colours", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F", "text/plain; charset=utf-8"},
      // HTML, XML and PDF.
      {"html after space", " \t\r\n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"doctype in any case", "<!doctype HtMl>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"html tag needs an end", "<htmlx>", "text/plain; charset=utf-8"},
      {"lower-case tag", "<p>para</p>", "text/html; charset=utf-8"},
      {"tag then blank", "<body onload=x>", "text/html; charset=utf-8"},
      {"xml", "\n<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.4\x00\x01"s, "application/pdf"},
      {"pdf after space is text", " %PDF-1.4", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      // Byte-order marks.
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"utf-8 bom before control bytes", "\xEF\xBB\xBF\x01\x02"s, "text/plain; charset=utf-8"},
      // Images.
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00"s, "image/bmp"},
      {"gif87a", "GIF87a", "image/gif"},
      {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xDB", "image/jpeg"},
      // Audio and video.
      {"aiff",
       "FORM\x01\x02\x03\x04"
       "AIFF"s,
       "audio/aiff"},
      {"mp3 with id3", "ID3\x04", "audio/mpeg"},
      {"mp3 without id3", mp3Frames(2), "audio/mpeg"},
      {"one mp3 frame header alone", mp3Frames(1), "application/octet-stream"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi",
       "RIFF\x00\x01\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\x00\x01\x00\x00WAVE"s, "audio/wave"},
      {"mp4, major brand",
       "\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00isomavc1"s,
       "video/mp4"},
      {"mp4, compatible brand",
       "\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00mp41"s,
       "video/mp4"},
      // The minor version is no brand, and a QuickTime file names no mp4 brand at all.
      {"mp4 only as minor version",
       "\x00\x00\x00\x14"
       "ftypisommp41isom"s,
       "application/octet-stream"},
      {"quicktime",
       "\x00\x00\x00\x14"
       "ftypqt  \x20\x05\x03\x00qt  "s,
       "application/octet-stream"},
      {"ftyp box longer than the data",
       "\x00\x00\x00\xF0"
       "ftypmp42"s,
       "application/octet-stream"},
      {"ftyp box size not a multiple of 4",
       "\x00\x00\x00\x13"
       "ftypmp42\x00\x00\x00\x00isom"s,
       "application/octet-stream"},
      {"webm", ebml("webm"), "video/webm"},
      {"matroska is no webm", ebml("matroska"), "application/octet-stream"},
      // Fonts.
      {"eot", std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
      {"truetype", "\x00\x01\x00\x00\x00\x0E\x00\x80"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B\x00\x80"s, "font/otf"},
      {"truetype collection", "ttcf\x00\x01\x00\x00"s, "font/collection"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      // Archives.
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"rar 4", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

TEST(DetectContentTypeTest, LooksOnlyAtTheFirst512Bytes) {
  std::string data(512, 'a');
  // The control byte lands at index 512, the first one that is not looked at, so the data still
  // counts as text.
  data += '\x01';
  EXPECT_EQ(DetectContentType(data), "text/plain; charset=utf-8");
  // Index 511 is the last byte that counts; the same control byte there turns the answer into
  // binary.
  data[511] = '\x01';
  EXPECT_EQ(DetectContentType(data), "application/octet-stream");
}

}  // namespace
}  // namespace vantry::http
