#pragma once
// ASCII byte classes, case folding and hex digits: what HTTP, URLs, HTML and CSS mean by a letter,
// a token character or a blank, whatever the C library's locale says (std::tolower and
// std::isalpha follow it). Every byte of the upper half is no letter and folds to itself.
// Header-only and constexpr, with tables for the classes that parsers test on every byte, so
// that hot loops inline them.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLower(c); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// A-Z to a-z (and back for ToUpper); every other byte stays as it is.
constexpr char ToLower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal once both are folded to lower case, as header names, tokens and HTML names compare.
constexpr bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  return true;
}

// Whether s starts with prefix, compared as EqualFold does.
constexpr bool StartsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

// s with A-Z folded to a-z.
inline std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

namespace ascii_internal {

constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";

inline constexpr auto kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = IsAlnum(static_cast<char>(c));
  for (char c : kTokenMarks) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// A table: escapes in form bodies mix digits and letters at random.
inline constexpr auto kHexValues = [] {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = 0; c < 10; ++c) t[static_cast<size_t>('0' + c)] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) {
    t[static_cast<size_t>('a' + c)] = static_cast<signed char>(10 + c);
    t[static_cast<size_t>('A' + c)] = static_cast<signed char>(10 + c);
  }
  return t;
}();

}  // namespace ascii_internal

// The token characters of HTTP (tchar): letters, digits and !#$%&'*+-.^_`|~.
constexpr bool IsTokenChar(char c) {
  return ascii_internal::kTokenChars[static_cast<unsigned char>(c)];
}

// One token character or more: a method, a header name, a cookie name.
constexpr bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// The optional white space of HTTP (OWS): blank and tab, never CR, LF or form feed.
constexpr bool IsOws(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view TrimLeftOws(std::string_view s) {
  while (!s.empty() && IsOws(s.front())) s.remove_prefix(1);
  return s;
}

// s without the OWS at either end.
constexpr std::string_view TrimOws(std::string_view s) {
  s = TrimLeftOws(s);
  while (!s.empty() && IsOws(s.back())) s.remove_suffix(1);
  return s;
}

// The value of a hex digit of either case (0 to 15), -1 for every other byte.
constexpr int HexValue(char c) { return ascii_internal::kHexValues[static_cast<unsigned char>(c)]; }
constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }

// The digits of hex encodings, indexed by the value of a nibble.
inline constexpr char kHexUpper[] = "0123456789ABCDEF";
inline constexpr char kHexLower[] = "0123456789abcdef";

}  // namespace utils
