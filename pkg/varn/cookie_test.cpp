/*
 * Pins down cookie names, value cleaning, header lookup and the exact text of a Set-Cookie line.
 * The first three run over tables of cases and print the input on failure. Time is passed in as a
 * number, so the expected dates are fixed.
 */
#include "varn/cookie.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(Cookie, NamesAreTokens) {
  for (const char* ok : {"VarnToken", "a", "x-y_z.1", "!#$%&'*+^`|~"})
    EXPECT_TRUE(validCookieName(ok)) << ok;
  // The case with a line break would start a second header if accepted; the one with bytes above
  // 0x7F shows that tokens are ASCII only.
  for (const char* bad : {"", "a b", "a=b", "a;b", "a,b", "a\"b", "a\r\nSet-Cookie: x", "a\tb",
                          "(x)", "a/b", "caf\xC3\xA9", "a\x7F"})
    EXPECT_FALSE(validCookieName(bad)) << bad;
}

TEST(Cookie, ValuesNeverCarryForbiddenBytes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc.DEF-123_~!#$%&'()*+/:<=>?@[]^`{|}", "abc.DEF-123_~!#$%&'()*+/:<=>?@[]^`{|}"},
      {"", ""},
      {"a;b", "ab"},
      {"a\r\nSet-Cookie: evil=1", "\"aSet-Cookie: evil=1\""},
      {"\"quoted\"", "quoted"},
      {"back\\slash", "backslash"},
      {"two words", "\"two words\""},
      {"a,b", "\"a,b\""},
      {"caf\xC3\xA9\x7F\x01", "caf"},
  };
  // Without its CR and LF, the text after a line break stays on the same line as plain value
  // bytes, and its blank makes the result quoted.
  for (const Case& c : cases) EXPECT_EQ(sanitizeCookieValue(c.in), c.out) << c.in;
}

TEST(Cookie, FindsTheFirstWellFormedPair) {
  struct Case {
    const char* header;
    const char* name;
    // Keeps an absent cookie (nullopt) apart from one present with an empty value, as "b=" gives.
    std::optional<std::string> want;
  } cases[] = {
      {"a=1; b=2", "b", "2"},
      {"a=1;b=2", "b", "2"},
      {"b=first; b=second", "b", "first"},
      {"b=\"quoted value\"", "b", "quoted value"},
      {"b=\"\"", "b", ""},
      {"b=", "b", ""},
      {"B=1", "b", std::nullopt},         // names are compared exactly
      {"novalue; b=2", "b", "2"},         // a pair without "=" is skipped
      {"b=bad\"quote; b=ok", "b", "ok"},  // a malformed value is skipped
      {"b=a\\b; x=1", "b", std::nullopt},
      {"  b = 7  ", "b", "7"},
      {"", "b", std::nullopt},
      {";;; b=3 ;", "b", "3"},
      {"a b=1; b=2", "b", "2"},
  };
  // In "a b=1; b=2" the first key is no token, so its pair is passed over and the second one
  // answers.
  for (const Case& c : cases) EXPECT_EQ(findCookie(c.header, c.name), c.want) << c.header;
}

TEST(Cookie, SetCookieLineIsExact) {
  // 784111777 + 365 days = Mon, 06 Nov 1995 08:49:37 GMT.
  EXPECT_EQ(setCookieLine("VarnToken", "abc.def", 784111777),
            "VarnToken=abc.def; Path=/; Expires=Mon, 06 Nov 1995 08:49:37 GMT; HttpOnly; Secure; "
            "SameSite=Strict");
  // 1970 has 365 days, so time 0 plus the lifetime lands exactly on 1 January 1971. The blank in
  // the value brings the quotes.
  EXPECT_EQ(setCookieLine("n", "a b", 0),
            "n=\"a b\"; Path=/; Expires=Fri, 01 Jan 1971 00:00:00 GMT; HttpOnly; Secure; "
            "SameSite=Strict");
  // A bad name yields no line at all, unlike a bad value, which is cleaned.
  EXPECT_EQ(setCookieLine("bad name", "v", 0), std::nullopt);
  EXPECT_EQ(setCookieLine("", "v", 0), std::nullopt);
}

}  // namespace
}  // namespace varn
