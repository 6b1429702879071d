/*
 * Checks sniffContentType against literal inputs, comparing the returned type as text. One test
 * runs a table that covers the signatures, their near misses and the text-or-binary fallback; the
 * other builds inputs around the examined length and the container and frame parsers. Each input
 * goes through the whole function, so a case also depends on the order of its checks: an earlier
 * signature that fits too widely would change a later result.
 */
#include "varn/sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace varn {
namespace {

using namespace std::string_literals;

// A near miss is expected to fall through to the byte scan: "<abbr>" starts with the tag "<A", but
// "b" does not end the tag, and with no control byte in it the result is plain text.
TEST(Sniff, FollowsTheSignatureTable) {
  struct Case {
    // A std::string, because many inputs hold NUL bytes: the s suffix keeps them, while a plain
    // literal would be cut at the first one.
    std::string data;
    const char* type;
  } cases[] = {
      // HTML: after leading whitespace, case-insensitive, then a blank or ">".
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {" \t\r\n<!doctype HTML>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>Hello</p>", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},  // "/" is no tag-terminating byte
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<abbr>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // the terminating byte is required
      {"x<html>", "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      // Byte-order marks.
      {"\xFE\xFFx", "text/plain; charset=utf-16be"},
      {"\xFF\xFEx", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      // Images.
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM\x10\0\0\0"s, "image/bmp"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      // Audio and video.
      {"ID3\x03\0"s, "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\0\0\0"
       "AVI LIST"s,
       "video/avi"},
      {"FORM\0\0\0\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"\0\0\0\x18"
       "ftypmp42\0\0\0\0mp41isom"s,
       "video/mp4"},
      {"\0\0\0\x14"
       "ftypisom\0\0\0\0mp41"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      // Fonts.
      {"\0\1\0\0\0\x10"s, "font/ttf"},
      {"OTTO\0\x10"s, "font/otf"},
      {"ttcf\0\1"s, "font/collection"},
      {"wOFF\0\1"s, "font/woff"},
      {"wOF2\0\1"s, "font/woff2"},
      {std::string(34, '\x07') + "LP", "application/vnd.ms-fontobject"},
      // Archives.
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      // Text versus binary.
      {"plain words, nothing else\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"caf\xC3\xA9 \x1B[0m\x0C", "text/plain; charset=utf-8"},  // ESC and FF are text
      {"abc\0def"s, "application/octet-stream"},
      {"abc\x01", "application/octet-stream"},
      {"abc\x1C", "application/octet-stream"},
  };
  // The input is printed on failure, since the table rows have no names.
  for (const Case& c : cases) EXPECT_EQ(sniffContentType(c.data), c.type) << c.data;
}

TEST(Sniff, ExaminesOnlyTheFirstBytes) {
  std::string text(kSniffLen, 'a');
  // The NUL sits at index 512, just past the examined bytes, so only letters are seen.
  EXPECT_EQ(sniffContentType(text + '\0'), "text/plain; charset=utf-8");
  // Here it sits at index 511, the last examined byte.
  EXPECT_EQ(sniffContentType(std::string(kSniffLen - 1, 'a') + '\0'), "application/octet-stream");
  // Two MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: 417 bytes apart.
  std::string frame = "\xFF\xFB\x90\x00"s + std::string(413, '\x01');
  // 144 * 128000 / 44100 gives 417 with the padding bit clear, so 4 header bytes and 413 of filler
  // put the second header where the first frame ends. The filler is 0x01, a binary byte, so a
  // failed match shows as octet-stream.
  EXPECT_EQ(sniffContentType(frame + "\xFF\xFB\x90\x00"s), "audio/mpeg");
  EXPECT_EQ(sniffContentType(frame + "\xFF\xFB"s), "application/octet-stream");  // cut short
  // 0xFD differs from 0xFB in the layer bits, which give 2 instead of 1.
  EXPECT_EQ(sniffContentType(std::string(frame).replace(0, 2, "\xFF\xFD") + "\xFF\xFD\x90\x00"s),
            "application/octet-stream");  // Layer II
  // A box size past the examined bytes is no match.
  EXPECT_EQ(sniffContentType("\0\0\0\x18"
                             "ftypmp4"s),
            "application/octet-stream");
  // An element size that runs past the end.
  EXPECT_EQ(sniffContentType("\x1A\x45\xDF\xA3\x42\xA3\x42\x82/1"s), "application/octet-stream");
}

}  // namespace
}  // namespace varn
