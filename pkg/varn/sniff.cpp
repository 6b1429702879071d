#include "varn/sniff.h"

#include <cstdint>

#include "utils/ascii.h"

namespace varn {
namespace {

using Byte = unsigned char;

bool isWhitespace(Byte c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

bool startsWith(std::string_view data, std::string_view sig) {
  return data.substr(0, sig.size()) == sig;
}

// A byte pattern with a mask: data matches where (byte & mask) == pattern at every position.
struct Masked {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool matchMasked(std::string_view data, const Masked& m) {
  if (data.size() < m.pattern.size()) return false;
  for (size_t i = 0; i < m.pattern.size(); ++i)
    if ((static_cast<Byte>(data[i]) & static_cast<Byte>(m.mask[i])) !=
        static_cast<Byte>(m.pattern[i]))
      return false;
  return true;
}

// The HTML signatures: after leading whitespace, the tag (letters compared without case), then a
// tag-terminating byte (a blank or ">").
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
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

bool matchHtml(std::string_view data) {
  for (std::string_view tag : kHtmlTags) {
    if (data.size() < tag.size() + 1) continue;
    if (!utils::StartsWithFold(data, tag)) continue;
    Byte end = static_cast<Byte>(data[tag.size()]);
    if (end == ' ' || end == '>') return true;
  }
  return false;
}

std::uint32_t be32(std::string_view d, size_t at) {
  return static_cast<std::uint32_t>(static_cast<Byte>(d[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<Byte>(d[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<Byte>(d[at + 2])) << 8 |
         static_cast<Byte>(d[at + 3]);
}

// ISO base media file: a first box "ftyp" whose major or a compatible brand starts with "mp4".
bool matchMp4(std::string_view d) {
  if (d.size() < 12) return false;
  std::uint32_t boxSize = be32(d, 0);
  if (d.size() < boxSize || boxSize % 4 != 0 || boxSize < 12) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t at = 8; at + 3 <= boxSize; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// Matroska with the document type "webm": the EBML header, then the DocType element (42 82).
bool matchWebm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t i = 4; i + 1 < d.size() && i < 38; ++i) {
    if (d[i] != '\x42' || d[i + 1] != '\x82') continue;
    // Skip the element's size, a variable-length integer: its length is given by the
    // position of the first set bit of its first byte.
    size_t at = i + 2;
    if (at >= d.size()) return false;
    Byte first = static_cast<Byte>(d[at]);
    size_t len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    if (len > 8) return false;
    at += len;
    return at < d.size() && d.substr(at, 4) == "webm";
  }
  return false;
}

// An MPEG-1/2/2.5 Layer III frame header at offset i; on success its frame size.
bool matchMp3Header(std::string_view d, size_t i, size_t* frameSize) {
  if (d.size() < i + 4) return false;
  auto b = [&](size_t k) { return static_cast<unsigned>(static_cast<Byte>(d[i + k])); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return false;
  unsigned layer = (b(1) & 0x06) >> 1;
  if (layer != 1) return false;  // 1 is Layer III; 0 is reserved
  unsigned bitrateIndex = (b(2) & 0xF0) >> 4;
  if (bitrateIndex == 15) return false;
  unsigned sampleIndex = (b(2) & 0x0C) >> 2;
  if (sampleIndex == 3) return false;
  static constexpr unsigned kRates[] = {44100, 48000, 32000};
  static constexpr unsigned kMp3Rates[] = {0,      32000,  40000,  48000,  56000,
                                           64000,  80000,  96000,  112000, 128000,
                                           160000, 192000, 224000, 256000, 320000};
  static constexpr unsigned kMp25Rates[] = {0,     8000,   16000,  24000,  32000,
                                            40000, 48000,  56000,  64000,  80000,
                                            96000, 112000, 128000, 144000, 160000};
  unsigned version = (b(1) & 0x18) >> 3;
  unsigned bitrate = (version & 1) ? kMp3Rates[bitrateIndex] : kMp25Rates[bitrateIndex];
  unsigned scale = version == 1 ? 72 : 144;
  size_t size = static_cast<size_t>(bitrate) * scale / kRates[sampleIndex];
  if (b(2) & 0x02) ++size;  // padding
  *frameSize = size;
  return true;
}

// MP3 without an ID3 tag: a frame header, and another one where the first frame ends.
bool matchMp3(std::string_view d) {
  size_t size = 0, unused = 0;
  if (!matchMp3Header(d, 0, &size)) return false;
  if (size < 4 || size > d.size()) return false;
  return matchMp3Header(d, size, &unused);
}

// Binary data bytes: control characters other than TAB, LF, FF, CR and ESC.
bool isBinaryByte(Byte c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

constexpr std::string_view kText = "text/plain; charset=utf-8";

}  // namespace

std::string_view sniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLen);

  // Scriptable types, recognised after leading whitespace.
  std::string_view trimmed = data;
  while (!trimmed.empty() && isWhitespace(static_cast<Byte>(trimmed[0]))) trimmed.remove_prefix(1);
  if (matchHtml(trimmed)) return "text/html; charset=utf-8";
  if (startsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  if (startsWith(data, "%PDF-")) return "application/pdf";

  if (startsWith(data, "%!PS-Adobe-")) return "application/postscript";
  // Byte-order marks.
  if (startsWith(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(data, "\xEF\xBB\xBF")) return kText;

  // Images, audio and video, fonts, archives.
  using namespace std::string_view_literals;
  static const Masked kMasked[] = {
      {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
      {"BM", "\xFF\xFF", "image/bmp"},
      {"GIF87a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
      {"GIF89a", "\xFF\xFF\xFF\xFF\xFF\xFF", "image/gif"},
      {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
       "image/webp"},
      {"\x89PNG\r\n\x1A\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "image/png"},
      {"\xFF\xD8\xFF", "\xFF\xFF\xFF", "image/jpeg"},
      {"FORM\x00\x00\x00\x00"
       "AIFF"sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
      {"ID3", "\xFF\xFF\xFF", "audio/mpeg"},
      {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI "sv,
       "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
       "audio/wave"},
      // Embedded OpenType: 34 bytes of header, then "LP".
      {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
       "application/vnd.ms-fontobject"},
      {"\x00\x01\x00\x00"sv, "\xFF\xFF\xFF\xFF"sv, "font/ttf"},
      {"OTTO", "\xFF\xFF\xFF\xFF", "font/otf"},
      {"ttcf", "\xFF\xFF\xFF\xFF", "font/collection"},
      {"wOFF", "\xFF\xFF\xFF\xFF", "font/woff"},
      {"wOF2", "\xFF\xFF\xFF\xFF", "font/woff2"},
      {"\x1F\x8B\x08", "\xFF\xFF\xFF", "application/x-gzip"},
      {"PK\x03\x04", "\xFF\xFF\xFF\xFF", "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
  };
  for (const Masked& m : kMasked)
    if (matchMasked(data, m)) return m.type;
  if (matchMp4(data)) return "video/mp4";
  if (matchWebm(data)) return "video/webm";
  if (matchMp3(data)) return "audio/mpeg";

  for (char c : data)
    if (isBinaryByte(static_cast<Byte>(c))) return "application/octet-stream";
  return kText;
}

}  // namespace varn
