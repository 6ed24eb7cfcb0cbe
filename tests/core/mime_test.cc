/*
 * Checks the two ways of finding a MIME type: by file extension and by the leading bytes of the
 * content. Expected values are compared as whole strings, including any charset. An unknown
 * extension gives an empty string, while unknown content falls back to plain text or
 * application/octet-stream. The signatures run from one table, and a separate test pins how far
 * into the data the detection looks.
 */
#include "core/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace vantry {
namespace {

using namespace std::string_literals;

TEST(TypeByExtensionTest, ExactThenLowerCase) {
  EXPECT_EQ(TypeByExtension(".jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".JPG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension(".Mp4"), "video/mp4");
  EXPECT_EQ(TypeByExtension(".json"), "application/json");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(""), "");
  EXPECT_EQ(TypeByExtension(".zzqq"), "");
  // The first of the table, and names the search by their byte after "." cannot place.
  EXPECT_EQ(TypeByExtension(".3gp"), "video/3gpp");
  EXPECT_EQ(TypeByExtension("."), "");
  EXPECT_EQ(TypeByExtension(".\xff"), "");
  // The dot is part of the extension, so a bare name finds nothing.
  EXPECT_EQ(TypeByExtension("jpg"), "");
}

TEST(DetectContentTypeTest, Signatures) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, because many signatures contain NUL bytes. Those rows
    // use the s suffix, which keeps the full length of the literal.
    std::string data;
    std::string_view want;
  };
  // Puts "LP" at offset 34, behind filler, so the match cannot come from the first bytes.
  const std::string eot = std::string(34, '\x07') + "LP";
  // Some literals are split because a hex escape swallows every hex digit after it: "\x04AIFF"
  // would read the A as part of the number. In the mp4 row the first four bytes give the box
  // length, 0x14 = 20, which is exactly the size of the data. In the row after it they say 0xF0 =
  // 240 with only 12 bytes present, so the signature is refused.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"plain", "Hello, world\n", "text/plain; charset=utf-8"},
      {"control byte", "Hello\x01", "application/octet-stream"},
      {"escape is text", "\x1b[0m colours", "text/plain; charset=utf-8"},
      {"html after space", " \t\r\n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"html tag needs an end", "<htmlx>", "text/plain; charset=utf-8"},
      {"lower-case tag", "<p>para</p>", "text/html; charset=utf-8"},
      {"xml", "\n<?xml version='1.0'?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.4\x00\x01"s, "application/pdf"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00"s, "image/bmp"},
      {"gif", "GIF87a", "image/gif"},
      {"webp", "RIFF\x10\x20\x30\x40WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xDB", "image/jpeg"},
      {"aiff",
       "FORM\x01\x02\x03\x04"
       "AIFF"s,
       "audio/aiff"},
      {"mp3", "ID3\x04", "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi",
       "RIFF\x00\x01\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"wave", "RIFF\x00\x01\x00\x00WAVE"s, "audio/wave"},
      {"mp4",
       "\x00\x00\x00\x14"
       "ftypisom\x00\x00\x02\x00mp41"s,
       "video/mp4"},
      {"mp4 box too long",
       "\x00\x00\x00\xF0"
       "ftypmp42"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x01"s, "video/webm"},
      {"eot", eot, "application/vnd.ms-fontobject"},
      {"ttf", "\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"woff2", "wOF2", "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04", "application/zip"},
      {"rar", "Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"wasm",
       "\x00"
       "asm\x01"s,
       "application/wasm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

TEST(DetectContentTypeTest, LooksOnlyAtTheFirst512Bytes) {
  std::string data(512, 'a');
  // The control byte lands at index 512, just past the examined part, and the text verdict stands.
  data += '\x01';
  EXPECT_EQ(DetectContentType(data), "text/plain; charset=utf-8");
  // Index 511 is the last byte examined, so the same control byte now makes the data binary.
  data[511] = '\x01';
  EXPECT_EQ(DetectContentType(data), "application/octet-stream");
}

}  // namespace
}  // namespace vantry
