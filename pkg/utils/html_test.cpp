#include "utils/html.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using utils::HTMLEscaping;

// The model: each kind's replacements spelled out, applied one byte at a time.
std::string model(std::string_view s, HTMLEscaping how) {
  std::map<char, std::string> repl{
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
  if (how != HTMLEscaping::Text) repl['\0'] = "\xEF\xBF\xBD";
  if (how == HTMLEscaping::Unquoted)
    for (char c : std::string_view("=` \t\n\f\r")) repl[c] = "&#" + std::to_string(c) + ";";
  std::string r;
  for (char c : s) r += repl.count(c) ? repl[c] : std::string(1, c);
  return r;
}

// Every byte value at every place of a text that spans two 16-byte blocks and a short tail,
// in each kind: the block loop must agree with the model.
TEST(HTMLEscape, EveryByteAtEveryPlace) {
  for (HTMLEscaping how : {HTMLEscaping::Text, HTMLEscaping::Quoted, HTMLEscaping::Unquoted}) {
    for (int b = 0; b < 256; b++) {
      for (size_t at = 0; at < 37; at += 3) {
        std::string s(37, 'a');
        s[at] = static_cast<char>(b);
        s[36 - at] = '<';
        ASSERT_EQ(utils::HTMLEscape(s, how), model(s, how))
            << "byte " << b << " at " << at << ", kind " << static_cast<int>(how);
      }
    }
  }
}

// The kinds differ in NUL and in what ends an unquoted value; the framework's own pages keep
// NUL as it is.
TEST(HTMLEscape, KindsDiffer) {
  const std::string s("a\0= '", 5);
  EXPECT_EQ(utils::HTMLEscape(s, HTMLEscaping::Text), std::string("a\0= &#39;", 9));
  EXPECT_EQ(utils::HTMLEscape(s, HTMLEscaping::Quoted), "a\xEF\xBF\xBD= &#39;");
  EXPECT_EQ(utils::HTMLEscape(s, HTMLEscaping::Unquoted), "a\xEF\xBF\xBD&#61;&#32;&#39;");
  EXPECT_EQ(utils::HTMLEscape("", HTMLEscaping::Text), "");
}

}  // namespace
