#include "sess/base64/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sess::base64::DecodeURL;
using sess::base64::EncodeURL;

TEST(EncodeURL, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a", "YQ"},
      {"ab", "YWI"},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA"},
      {"\xfb\xff", "-_8"},  // "+/8=" in the standard alphabet
      {"\xff\xff\xff", "____"},
      {"\xf8", "-A"},
      {std::string("\0\0\0", 3), "AAAA"},
      {"{\"alg\":\"HS256\",\"typ\":\"JWT\"}", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeURL(c.in), c.want) << c.in;
}

TEST(DecodeURL, AcceptedForms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"YQ", "a"},
      {"YQ=", "a"},
      {"YQ==", "a"},
      {"YWI", "ab"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"-_8", "\xfb\xff"},
      {"+/8", "\xfb\xff"},  // the standard alphabet decodes the same
      {"+/8=", "\xfb\xff"},
      {"____", "\xff\xff\xff"},
      {"YR", "a"},  // non-zero trailing bits are not examined
  };
  for (const auto& c : cases) {
    auto r = DecodeURL(c.in);
    EXPECT_FALSE(r.err) << c.in << ": " << r.err.text();
    EXPECT_EQ(r.value, c.want) << c.in;
  }
}

TEST(DecodeURL, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string in = all.substr(all.size() - len);
    auto enc = EncodeURL(in);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    auto r = DecodeURL(enc);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(r.value, in);
  }
}

TEST(DecodeURL, ErrorPositions) {
  struct Case {
    std::string in;
    int pos;
  } cases[] = {
      {"Y", 0},          // a lone character
      {"YWJjZ", 4},      // five characters: the last quantum holds one
      {"YWJjZA===", 8},  // lone trailing "="
      {"*WJj", 0},
      {"Y*Jj", 1},
      {"YW*j", 2},
      {"YWJ*", 3},
      {"YWJj YWJj", 4},   // a blank is outside the alphabet
      {"YWJj\nYWJj", 4},  // so is a line feed
      {"=QQQ", 0},
      {"Y=QQ", 1},
      {"YQ=a", 3},      // "=" at the third place needs a second one
      {"YQ==YQ==", 4},  // padding ends the text
      {"YWI=YQ", 4},
      {"Y=", 1},  // padded to "Y===": "=" at the second place
      {std::string("YW\0j", 4), 2},
      {"YWJj\xc3\xa9", 4},
  };
  for (const auto& c : cases) {
    auto r = DecodeURL(c.in);
    ASSERT_TRUE(r.err) << c.in;
    EXPECT_EQ(r.err.text(), "illegal base64 data at input byte " + std::to_string(c.pos)) << c.in;
    EXPECT_EQ(r.value, "") << c.in;
  }
}

}  // namespace
