/*
 * Checks the ASCII helpers against a plain model that searches written-out lists of bytes, so it
 * shares neither the range arithmetic nor the lookup tables under test. Single bytes and pairs of
 * bytes are covered exhaustively; tables of strings then add what one byte cannot show, such as
 * differing lengths, embedded zero bytes and trimming at both ends.
 */
#include "utils/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The plain model: each class spelled out as the list of its bytes.
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";  // RFC 9110 tchar, besides alnum
constexpr std::string_view kHexLowerModel = "0123456789abcdef";
constexpr std::string_view kHexUpperModel = "0123456789ABCDEF";

// The view's length leaves out the literal's terminator, so the zero byte belongs to no set.
bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// Works by position, as the two alphabets run in parallel: 'C' is at 2 in kUpper and 'c' at 2 in
// kLower.
char modelLower(char c) { return in(kUpper, c) ? kLower[kUpper.find(c)] : c; }

int modelHex(char c) {
  // Digits stand in both lists and are settled here; 'B' is only in the second, at index 11.
  if (in(kHexLowerModel, c)) return static_cast<int>(kHexLowerModel.find(c));
  if (in(kHexUpperModel, c)) return static_cast<int>(kHexUpperModel.find(c));
  return -1;
}

TEST(Ascii, EveryByteAgainstTheModel) {
  // The counter is an int because a char could not reach 256. From 128 on, c is negative where
  // char is signed, so these values also exercise the table lookups' cast to unsigned char.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    SCOPED_TRACE("byte " + std::to_string(i));
    const bool upper = in(kUpper, c), lower = in(kLower, c), digit = in(kDigits, c);
    EXPECT_EQ(utils::IsUpper(c), upper);
    EXPECT_EQ(utils::IsLower(c), lower);
    EXPECT_EQ(utils::IsDigit(c), digit);
    EXPECT_EQ(utils::IsAlpha(c), upper || lower);
    EXPECT_EQ(utils::IsAlnum(c), upper || lower || digit);
    EXPECT_EQ(utils::ToLower(c), modelLower(c));
    EXPECT_EQ(utils::ToUpper(c), lower ? kUpper[kLower.find(c)] : c);
    EXPECT_EQ(utils::IsTokenChar(c), upper || lower || digit || in(kTokenMarks, c));
    EXPECT_EQ(utils::IsOws(c), c == ' ' || c == '\t');
    EXPECT_EQ(utils::HexValue(c), modelHex(c));
    EXPECT_EQ(utils::IsHexDigit(c), modelHex(c) >= 0);
    // The arrays hold 16 digits, so higher values of i must not index them.
    if (i < 16) {
      EXPECT_EQ(utils::kHexLower[i], kHexLowerModel[static_cast<size_t>(i)]);
      EXPECT_EQ(utils::kHexUpper[i], kHexUpperModel[static_cast<size_t>(i)]);
    }
  }
}

TEST(Ascii, EveryPairFoldsAsTheModel) {
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      const char a = static_cast<char>(i), b = static_cast<char>(j);
      const bool want = modelLower(a) == modelLower(b);
      // Built by count, so that a zero byte still gives a string of length one.
      const std::string sa(1, a), sb(1, b);
      ASSERT_EQ(utils::EqualFold(sa, sb), want) << i << " " << j;
      // The added x makes the text longer than the prefix, so only a comparison cut to the
      // prefix's length can succeed.
      ASSERT_EQ(utils::StartsWithFold(sa + "x", sb), want) << i << " " << j;
    }
  }
}

TEST(Ascii, Strings) {
  struct Case {
    std::string_view a, b;
    bool equal, prefix;  // EqualFold(a, b), StartsWithFold(a, b)
  } cases[] = {
      {"", "", true, true},
      {"Content-Length", "content-length", true, true},
      {"CONTENT-LENGTH", "Content-Length", true, true},
      {"Content-Length", "Content-Lengt", false, true},
      {"Content", "Content-Length", false, false},
      {"keep-alive", "keep_alive", false, false},
      {"\xC4sc", "\xE4sc", false, false},  // Latin-1 letters are not folded
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utils::EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(utils::StartsWithFold(c.a, c.b), c.prefix) << c.a << " / " << c.b;
  }
  EXPECT_EQ(utils::LowerCopy("Set-Cookie: ID=\xC4X"), "set-cookie: id=\xC4x");

  EXPECT_TRUE(utils::IsToken("GET"));
  EXPECT_TRUE(utils::IsToken("X-My_Header.1~"));
  // Besides the empty string, one byte outside the class fails the whole string, wherever it
  // stands.
  for (std::string_view bad : {"", "a b", "a:b", "a\"", "(a)", "\x80", "a/b"})
    EXPECT_FALSE(utils::IsToken(bad)) << bad;

  struct Trim {
    std::string_view in, both, left;
  } trims[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {" \ta b\t ", "a b", "a b\t "},
      {"\r\na\f\n", "\r\na\f\n", "\r\na\f\n"},  // CR, LF and form feed are no OWS
      {"\v x", "\v x", "\v x"},
  };
  for (const auto& t : trims) {
    EXPECT_EQ(utils::TrimOws(t.in), t.both) << "[" << t.in << "]";
    EXPECT_EQ(utils::TrimLeftOws(t.in), t.left) << "[" << t.in << "]";
  }
}

// The functions hot parsers inline are usable at compile time.
static_assert(utils::HexValue('f') == 15 && utils::HexValue('G') == -1);
static_assert(utils::EqualFold("Host", "hOST") && utils::TrimOws(" a\t") == "a");

}  // namespace
