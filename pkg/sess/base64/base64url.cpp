#include "sess/base64/base64url.h"

#include <array>
#include <cstdint>

namespace sess::base64 {

namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = 0xFE;

// Both alphabets decode: "-" and "+" are 62, "_" and "/" are 63.
constexpr std::array<std::uint8_t, 256> makeTable() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<std::uint8_t>(i);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = kPad;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = makeTable();

utils::Error illegalAt(std::size_t pos) {
  return utils::Error("illegal base64 data at input byte " + std::to_string(pos));
}

}  // namespace

std::string EncodeURL(std::string_view data) {
  std::string out;
  AppendEncodeURL(out, data);
  return out;
}

void AppendEncodeURL(std::string& dst, std::string_view data) {
  std::size_t start = dst.size();
  dst.resize(start + (data.size() * 4 + 2) / 3);
  char* out = dst.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kUrlAlphabet[(v >> 18) & 63];
    out[o++] = kUrlAlphabet[(v >> 12) & 63];
    out[o++] = kUrlAlphabet[(v >> 6) & 63];
    out[o++] = kUrlAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out[o++] = kUrlAlphabet[(v >> 18) & 63];
    out[o++] = kUrlAlphabet[(v >> 12) & 63];
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out[o++] = kUrlAlphabet[(v >> 18) & 63];
    out[o++] = kUrlAlphabet[(v >> 12) & 63];
    out[o++] = kUrlAlphabet[(v >> 6) & 63];
  }
}

namespace {

// Decodes the leading quanta of n bytes at in that hold only alphabet characters into out;
// returns where they end (a multiple of 4). Anything else is left to the careful path.
std::size_t decodePlainQuanta(const unsigned char* in, std::size_t n, char* out) {
  std::size_t q = 0;
  for (; q + 4 <= n; q += 4) {
    std::uint8_t a = kTable[in[q]], b = kTable[in[q + 1]], c = kTable[in[q + 2]],
                 d = kTable[in[q + 3]];
    if ((a | b | c | d) & 0xC0) break;
    std::uint32_t v =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *out++ = static_cast<char>(v >> 16);
    *out++ = static_cast<char>((v >> 8) & 0xFF);
    *out++ = static_cast<char>(v & 0xFF);
  }
  return q;
}

// The bytes (1 to 3) that a quantum of four table values holds, padding included; -1 with bad
// set to the offset of the first value that cannot stand where it is.
int quantumBytes(const std::uint8_t (&c)[4], std::size_t& bad) {
  for (std::size_t j = 0; j < 2; ++j) {
    if (c[j] >= 64) {
      bad = j;
      return -1;
    }
  }
  if (c[2] == kInvalid) {
    bad = 2;
    return -1;
  }
  bad = 3;
  if (c[2] == kPad) return c[3] == kPad ? 1 : -1;
  if (c[3] == kPad) return 2;
  return c[3] == kInvalid ? -1 : 3;
}

// Writes the bytes of a checked quantum at out; returns how many.
std::size_t putQuantum(const std::uint8_t (&c)[4], int bytes, char* out) {
  std::uint32_t v = (std::uint32_t{c[0]} << 18) | (std::uint32_t{c[1]} << 12);
  if (bytes >= 2) v |= std::uint32_t{c[2]} << 6;
  if (bytes == 3) v |= c[3];
  out[0] = static_cast<char>(v >> 16);
  if (bytes >= 2) out[1] = static_cast<char>((v >> 8) & 0xFF);
  if (bytes == 3) out[2] = static_cast<char>(v & 0xFF);
  return static_cast<std::size_t>(bytes);
}

}  // namespace

// Works on the text as if the missing padding had been appended ("==" for a length of 2 modulo
// 4, "=" for 3), so that positions and verdicts are those of a strict padded decoder.
utils::Result<std::string> DecodeURL(std::string_view data) {
  std::size_t n = data.size();
  std::size_t padded = n + (n % 4 == 2 ? 2 : n % 4 == 3 ? 1 : 0);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  auto at = [&](std::size_t i) -> std::uint8_t { return i < n ? kTable[in[i]] : kPad; };

  utils::Result<std::string> r;
  r.value.resize(padded / 4 * 3);
  char* out = r.value.data();
  auto fail = [&](std::size_t pos) {
    r.value.clear();
    r.err = illegalAt(pos);
    return r;
  };

  std::size_t q = decodePlainQuanta(in, n, out);
  std::size_t o = q / 4 * 3;
  for (; q < padded; q += 4) {
    if (q + 4 > padded) return fail(q);  // a lone last character: no quantum holds fewer than two
    std::uint8_t c[4] = {at(q), at(q + 1), at(q + 2), at(q + 3)};
    std::size_t bad = 0;
    int bytes = quantumBytes(c, bad);
    if (bytes < 0) return fail(q + bad);
    if (bytes < 3 && q + 4 < padded) return fail(q + 4);  // padding ends the text
    o += putQuantum(c, bytes, out + o);
  }
  r.value.resize(o);
  return r;
}

}  // namespace sess::base64
