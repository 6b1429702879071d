#pragma once
// The loop that every table escaper shares (the HTML escaping of utils/html.h and the
// template escapers of render): a table says how each byte is written, and the loop looks at
// 16 bytes at a time for the ones the table does not keep.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "utils/ascii.h"
#include "utils/simd.h"

namespace utils {

// How one escaper treats every byte: kept, replaced by a text of at most 8 bytes (stored as one
// 8-byte copy), or left to the escaper's own code (bytes whose treatment depends on the bytes
// after them).
constexpr std::uint8_t kKeep = 0, kSpecial = 255;
struct Repl {
  std::uint8_t len[256]{};  // kKeep, kSpecial or the length of text[c]
  char text[256][8]{};
  size_t most = 1;  // output bytes per input byte at most, the special code's included
  void set(unsigned char c, std::string_view t) {
    len[c] = static_cast<std::uint8_t>(t.size());
    std::memcpy(text[c], t.data(), t.size());
    if (t.size() > most) most = t.size();
  }
  void pct(unsigned char c, const char* hex) {
    const char t[] = {'%', hex[c >> 4], hex[c & 15]};
    set(c, std::string_view(t, 3));
  }
  void u00(unsigned char c) {
    const char t[] = {'\\', 'u', '0', '0', utils::kHexLower[c >> 4], utils::kHexLower[c & 15]};
    set(c, std::string_view(t, 6));
  }
  // Room for the output of n input bytes, with the slack of one 16-byte store.
  size_t room(size_t n) const { return most * n + 16; }
};

// The first n (1 to 15) bytes of src to dst, in fixed-size moves.
inline void copyShort(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// The escaping loop that every table escaper shares, 16 bytes at a time: `mask` marks the
// bytes to look at (any superset of those that the table does not keep); a block without a
// mark is stored whole, else the runs between the marks are, and each marked byte is written
// as the table says. `special` writes a kSpecial byte and the ones after it that it takes:
// (w, p, n, i) -> new w, i moved on. Room at w: r.room(n).
template <class Special>
inline char* escapeOne(char* w, const char* p, size_t n, size_t& i, const Repl& r,
                       Special special) {
  unsigned char c = static_cast<unsigned char>(p[i]);
  std::uint8_t l = r.len[c];
  if (l == kKeep) {
    *w++ = static_cast<char>(c);
    i++;
  } else if (l == kSpecial) {
    w = special(w, p, n, i);
  } else {
    std::memcpy(w, r.text[c], 8);
    w += l;
    i++;
  }
  return w;
}

#if VARN_SSE2
// The n (1 to 15) bytes at p in the low lanes, zero above, in word loads that stay inside
// them (x86 is little-endian: the first byte is the lowest).
inline __m128i loadShort(const char* p, size_t n) {
  std::uint64_t lo, hi = 0;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    if (n > 8) {
      std::memcpy(&hi, p + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | ((static_cast<std::uint64_t>(b) >> (8 * (8 - n))) << 32);
  } else {
    lo = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The g (0 to 15) bytes at src to w, which has room for 16; src + g <= end.
inline char* copyRun(char* w, const char* src, size_t g, const char* end) {
  if (end - src >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  } else if (g) {
    copyShort(w, src, g);
  }
  return w + g;
}

template <class Mask, class Special>
inline char* escapeRuns(char* w, const char* p, size_t n, const Repl& r, Mask mask,
                        Special special) {
  size_t i = 0;
  while (i < n) {
    size_t len = n - i < 16 ? n - i : 16;
    __m128i b;
    unsigned m;
    if (len == 16) {
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      m = mask(b);
    } else {
      b = loadShort(p + i, len);
      m = mask(b) & ((1u << len) - 1);
    }
    // The block, or the run before its first mark.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), b);
    if (!m) {
      w += len;
      i += len;
      continue;
    }
    size_t at = 0;  // of the block, written up to here
    for (;;) {
      size_t k = static_cast<size_t>(__builtin_ctz(m));
      w = at ? copyRun(w, p + i + at, k - at, p + n) : w + k;
      size_t j = i + k;
      w = escapeOne(w, p, n, j, r, special);
      at = j - i;
      if (at >= len) break;  // a special byte may take bytes of the next block
      m &= ~0u << at;
      if (!m) {
        w = copyRun(w, p + i + at, len - at, p + n);
        at = len;
        break;
      }
    }
    i += at;
  }
  return w;
}

inline __m128i eqB(__m128i b, char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); }
// Unsigned b <= c, lane by lane.
inline __m128i leU(__m128i b, char c) {
  return _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(c)), b);
}
inline unsigned lanes(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i alnumB(__m128i b) {
  __m128i digit = leU(_mm_sub_epi8(b, _mm_set1_epi8('0')), 9);
  __m128i alpha = leU(_mm_sub_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 25);
  return _mm_or_si128(digit, alpha);
}

// & < > " ' NUL
struct HTMLQuotedMask {
  unsigned operator()(__m128i b) const {
    __m128i a = _mm_or_si128(_mm_or_si128(eqB(b, '&'), eqB(b, '<')), eqB(b, '>'));
    __m128i q = _mm_or_si128(_mm_or_si128(eqB(b, '"'), eqB(b, '\'')), eqB(b, '\0'));
    return lanes(_mm_or_si128(a, q));
  }
};
// and = ` and every byte up to the blank
struct HTMLUnquotedMask {
  unsigned operator()(__m128i b) const {
    return HTMLQuotedMask()(b) |
           lanes(_mm_or_si128(_mm_or_si128(eqB(b, '='), eqB(b, '`')), leU(b, ' ')));
  }
};
// Every byte that a normalised URL does not keep as it is, "&" and "~" too: below "!" or at
// 0x80 and above (signed: below "!"), above "z", " % & ' < > \ ^ `.
struct URLMask {
  unsigned operator()(__m128i b) const {
    __m128i out =
        _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8('!')), _mm_cmpgt_epi8(b, _mm_set1_epi8('z')));
    __m128i b1 = _mm_or_si128(b, _mm_set1_epi8(1)), b2 = _mm_or_si128(b, _mm_set1_epi8(2));
    __m128i pairs = _mm_or_si128(_mm_or_si128(eqB(b1, '\''), eqB(b2, '>')), eqB(b2, '^'));
    __m128i one = _mm_or_si128(_mm_or_si128(eqB(b, '"'), eqB(b, '%')), eqB(b, '`'));
    return lanes(_mm_or_si128(out, _mm_or_si128(pairs, one)));
  }
};
struct NotAlnumMask {
  unsigned operator()(__m128i b) const { return ~lanes(alnumB(b)) & 0xFFFF; }
};
struct NotAlnumBlankMask {
  unsigned operator()(__m128i b) const {
    return ~lanes(_mm_or_si128(alnumB(b), eqB(b, ' '))) & 0xFFFF;
  }
};
#else
template <class Mask, class Special>
inline char* escapeRuns(char* w, const char* p, size_t n, const Repl& r, Mask, Special special) {
  size_t i = 0;
  while (i < n) w = escapeOne(w, p, n, i, r, special);
  return w;
}
struct HTMLQuotedMask {};
struct HTMLUnquotedMask {};
struct URLMask {};
struct NotAlnumMask {};
struct NotAlnumBlankMask {};
#endif

// For tables without special bytes.
inline char* noSpecial(char* w, const char*, size_t, size_t& i) {
  i++;
  return w;
}

}  // namespace utils
