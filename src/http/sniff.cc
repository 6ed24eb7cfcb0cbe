#include "http/sniff.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.h"

namespace vantry::http {
namespace {

bool isWS(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// "<!DOCTYPE HTML" and friends: the tag in any case, then a blank or ">".
bool htmlSig(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (std::isalpha(static_cast<unsigned char>(tag[i])))
      c = static_cast<unsigned char>(std::toupper(c));
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const unsigned char end = static_cast<unsigned char>(data[tag.size()]);
  return end == ' ' || end == '>';
}

bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  size_t ws = 0;
  while (ws < data.size() && isWS(static_cast<unsigned char>(data[ws]))) ++ws;
  const std::string_view trimmed = data.substr(ws);
  static constexpr std::array<std::string_view, 17> kHtml = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (std::string_view tag : kHtml) {
    if (htmlSig(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (data.starts_with("%PDF-")) return "application/pdf";
  if (data.starts_with("%!PS-Adobe-")) return "application/postscript";
  if (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE"))
    return "text/plain; charset=utf-16";
  if (data.starts_with("\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  if (data.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (data.starts_with(std::string_view("\x00\x00\x02\x00", 4))) return "image/x-icon";
  if (data.starts_with("BM")) return "image/bmp";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "image/gif";
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP")
    return "image/webp";
  if (data.starts_with("\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (data.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WAVE")
    return "audio/wave";
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "AVI ")
    return "video/avi";
  if (data.starts_with("OggS\x00")) return "application/ogg";
  if (data.starts_with("ID3")) return "audio/mpeg";
  if (data.starts_with("\x1A\x45\xDF\xA3")) return "video/webm";
  if (data.size() >= 12 && data.substr(4, 4) == "ftyp") return "video/mp4";
  if (data.starts_with("wOFF")) return "font/woff";
  if (data.starts_with("wOF2")) return "font/woff2";
  if (data.starts_with("\x1F\x8B\x08")) return "application/x-gzip";
  if (data.starts_with("PK\x03\x04")) return "application/zip";
  if (data.starts_with("Rar!\x1A\x07")) return "application/x-rar-compressed";
  if (data.starts_with(std::string_view("\x00\x61\x73\x6D", 4))) return "application/wasm";
  if (std::none_of(data.begin(), data.end(),
                   [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

std::string TypeByExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  const std::string ext = ToLower(name.substr(dot));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".eot", "application/vnd.ms-fontobject"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  for (const auto& [e, t] : kTypes) {
    if (e == ext) return std::string(t);
  }
  return "";
}

}  // namespace vantry::http
