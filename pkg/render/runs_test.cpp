// The run-time escapers copy plain bytes in blocks of 16 and look only at the bytes a block
// test marks. Here every context is checked against byte-by-byte models of its rules: each
// byte value at block boundaries, line separators across them, and mixed random texts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "render/engine.h"

namespace render {
namespace {

// Each model restates one context's escaping rules in the plainest possible form, and the engine's
// output must equal it byte for byte. kContexts pairs a model, or a chain of two, with the
// template text around {{.X}}, and checkAll runs a list of texts through every pair. The first
// three tests differ only in the texts they build, while the last compares whole pages written out
// by hand. A change to an escaping rule in the engine therefore has to be made in its model too.
const char kHexUpper[] = "0123456789ABCDEF";
const char kHexLower[] = "0123456789abcdef";

bool alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// strchr also finds the terminating NUL of the set, so without the test for 0 a NUL byte would
// count as a member of every set.
bool in(const char* set, unsigned char c) { return c != 0 && std::strchr(set, c) != nullptr; }
// Matches the three UTF-8 bytes of U+2028 and U+2029. The length test comes first, so a sequence
// cut off by the end of the text is no separator and its bytes are handled one by one.
bool lineSep(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
          static_cast<unsigned char>(s[i + 2]) == 0xA9);
}
std::string pct(unsigned char c) { return {'%', kHexUpper[c >> 4], kHexUpper[c & 15]}; }
std::string u00(unsigned char c) {
  return std::string("\\u00") + kHexLower[c >> 4] + kHexLower[c & 15];
}

// The models, one byte at a time.
std::string html(std::string_view s, bool unquoted) {
  std::string r;
  for (unsigned char c : s) {
    switch (c) {
      // In these cases continue goes on with the next byte of the loop, which skips the append
      // after the switch.
      case '&': r += "&amp;"; continue;
      case '<': r += "&lt;"; continue;
      case '>': r += "&gt;"; continue;
      case '"': r += "&#34;"; continue;
      case '\'': r += "&#39;"; continue;
      // NUL has no usable character reference in HTML, so it becomes U+FFFD, quoted or not.
      case 0: r += "\xEF\xBF\xBD"; continue;
    }
    // White space would end an unquoted value, so these bytes become decimal references: a space
    // gives &#32; and an equals sign &#61;.
    if (unquoted && (in("=` \t\n\f\r", c))) r += "&#" + std::to_string(c) + ";";
    else r += static_cast<char>(c);
  }
  return r;
}

// Normalizes without encoding twice: reserved characters and complete escapes stay. "%2f" is kept,
// while "%zz" becomes "%25zz" and a final "%4" becomes "%254". For a kept escape only the percent
// sign is added here; its two digits follow as ordinary alphanumerics.
std::string urlNorm(std::string_view s, bool attr) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // With attr set, this one replacement does the whole job of quoted-attribute escaping, because
    // quotes and angle brackets are percent-encoded below. A caller that passes the result to
    // html() must leave attr false, or the ampersand is escaped twice.
    if (c == '&' && attr) r += "&amp;";
    else if (alnum(c) || in("-._~:/?#[]@!$&()*+,;=", c)) r += static_cast<char>(c);
    else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) r += '%';
    else r += pct(c);
  }
  return r;
}

// Stricter than urlNorm: reserved characters and existing percent signs are encoded as well, so
// "%2f" becomes "%252f".
std::string urlQuery(std::string_view s) {
  std::string r;
  for (unsigned char c : s)
    r += alnum(c) || in("-._~", c) ? std::string(1, static_cast<char>(c)) : pct(c);
  return r;
}

// Runs on the output of urlNorm, where parentheses are the only bytes of this set still left: "("
// becomes "%28". Percent signs pass, so earlier escapes are not encoded again.
std::string cssURL(std::string_view s) {
  std::string r;
  for (unsigned char c : s)
    r += in("()'\"\\ \t\n\r\f", c) ? pct(c) : std::string(1, static_cast<char>(c));
  return r;
}

// The modes build on each other: Tmpl adds the dollar sign and braces to what Str escapes, and
// Regexp adds the pattern operators to that.
enum class JS { Str, Tmpl, Regexp };
std::string jsStr(std::string_view s, JS mode) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (alnum(c) || in(" _-,:;!@#%~", c)) r += static_cast<char>(c);
    else if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c == '\t') r += "\\t";
    else if (c == '/') r += "\\/";
    else if (in("\"'`<>&=", c) || c < 0x20 || c == 0x7f) r += u00(c);
    else if (mode != JS::Str && in("${}", c)) r += u00(c);
    else if (mode == JS::Regexp && in(".*+?^|()[]", c))
      r += std::string("\\") + static_cast<char>(c);
    else if (lineSep(s, i)) {
      r += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes of the separator.
      i += 2;
    } else r += static_cast<char>(c);
  }
  return r;
}

// Unlike jsStr, the result includes its surrounding quotes, so empty input gives a pair of quotes.
std::string json(std::string_view s) {
  std::string r = "\"";
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') r += "\\\"";
    else if (c == '\\') r += "\\\\";
    else if (c == '/') r += "\\/";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c == '\t') r += "\\t";
    else if (c < 0x20 || in("<>&'`\x7f", c)) r += u00(c);
    else if (lineSep(s, i)) {
      r += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else r += static_cast<char>(c);
  }
  return r + "\"";
}

std::string cssStr(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (alnum(c) || c >= 0x80 || in(" -_.,#%", c)) {
      r += static_cast<char>(c);
      continue;
    }
    r += '\\';
    // Bytes below 16 get a single digit, so a newline is written as \A and a space.
    if (c >= 16) r += kHexUpper[c >> 4];
    r += kHexUpper[c & 15];
    // The space ends the escape. Without it a following hex digit would be read as part of the
    // number: a quote before "a" must give "\27 a", not "\27a".
    r += ' ';
  }
  return r;
}

struct Context {
  const char* name;
  const char* before;  // the template is before + "{{.X}}" + after
  const char* after;
  // The model returns everything between before and after, including what the engine adds itself,
  // such as the spaces around a JavaScript value.
  std::string (*model)(std::string_view);
};

// Nested contexts chain their models from the inside out: an event handler is JSON first, then
// HTML. An empty regular expression is expected as (?:), since two bare slashes would start a
// comment.
const Context kContexts[] = {
    {"element text", "<p>", "</p>", [](std::string_view s) { return html(s, false); }},
    {"quoted attribute", "<a title='", "'>", [](std::string_view s) { return html(s, false); }},
    {"unquoted attribute", "<a title=", ">", [](std::string_view s) { return html(s, true); }},
    {"URL path, quoted", "<a href=\"/", "\">", [](std::string_view s) { return urlNorm(s, true); }},
    {"URL path, unquoted", "<a href=/", ">",
     [](std::string_view s) { return html(urlNorm(s, false), true); }},
    {"URL query", "<a href=\"/?q=", "\">", urlQuery},
    {"CSS url()", "<style>p { background: url(\"/", "\") }</style>",
     [](std::string_view s) { return cssURL(urlNorm(s, false)); }},
    {"JavaScript string", "<script>var s = \"", "\";</script>",
     [](std::string_view s) { return jsStr(s, JS::Str); }},
    {"JavaScript template literal", "<script>var s = `", "`;</script>",
     [](std::string_view s) { return jsStr(s, JS::Tmpl); }},
    {"JavaScript regular expression", "<script>var r = /", "/;</script>",
     [](std::string_view s) { return s.empty() ? std::string("(?:)") : jsStr(s, JS::Regexp); }},
    {"JavaScript value", "<script>var x = ", ";</script>",
     [](std::string_view s) { return " " + json(s) + " "; }},
    {"event handler", "<a onclick=\"f(", ")\">",
     [](std::string_view s) { return html(" " + json(s) + " ", false); }},
    {"CSS string", "<style>p::after { content: '", "' }</style>", cssStr},
};

// Renders each text in every context and compares with the model; stops at the first few
// differences of a context.
void checkAll(const std::vector<std::string>& texts) {
  for (const Context& c : kContexts) {
    std::string src = std::string(c.before) + "{{.X}}" + c.after;
    auto [t, err] = Parse("t.gen.tpl", src);
    ASSERT_FALSE(err) << c.name << ": " << err.text();
    int failures = 0;
    for (const std::string& text : texts) {
      std::string out;
      ASSERT_FALSE(Execute(*t, {{"X", Value(text)}}, {}, out)) << c.name;
      std::string want = c.before + c.model(text) + c.after;
      if (out != want) {
        ADD_FAILURE() << c.name << " for " << testing::PrintToString(text) << "\n got " << out
                      << "\nwant " << want;
        // Leaves only the loop over texts, so the remaining contexts are still checked.
        if (++failures == 3) break;
      }
    }
  }
}

TEST(EscapeRuns, EveryByteAtBlockBoundaries) {
  // Plain letters around one byte, at the start, the middle and the end of texts shorter
  // than, as long as and longer than a block, and at the edges of the second block.
  std::vector<std::string> texts;
  for (int b = 0; b < 256; b++) {
    for (size_t len : {1, 2, 15, 16, 17, 31, 32, 33, 47}) {
      for (size_t at :
           {size_t{0}, len / 2, len - 1, size_t{15}, size_t{16}, size_t{31}, size_t{32}}) {
        // Short texts lack the later positions: length 16 is tested at 0, 8 and 15 only.
        if (at >= len) continue;
        std::string s(len, 'k');
        s[at] = static_cast<char>(b);
        texts.push_back(s);
      }
    }
    // The byte everywhere: a replacement in every lane of a block.
    texts.push_back(std::string(40, static_cast<char>(b)));
  }
  checkAll(texts);
}

TEST(EscapeRuns, LineSeparatorsAndPercentAcrossBlocks) {
  std::vector<std::string> texts;
  // Line separators, characters that start like them, cut-off ones, and percent signs with and
  // without an escape after them.
  for (const char* seq : {"\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xA7", "\xE2\x82\xAC",
                          "\xE2\x80", "\xE2", "%2f", "%zz", "%4"}) {
    for (size_t len : {3, 15, 16, 17, 18, 19, 32, 34}) {
      for (size_t at = 0; at < len; at++) {
        std::string s(len, 'q');
        // Cuts the text at the position and puts the sequence there; the resize then refills it to
        // len but never shortens it. With len 16 and a three-byte sequence at 15, the text grows
        // to 18 bytes and the sequence straddles the block edge.
        s.replace(at, std::string::npos, seq);
        s.resize(std::max(s.size(), len), 'q');
        texts.push_back(s);
      }
    }
  }
  texts.push_back("");
  checkAll(texts);
}

TEST(EscapeRuns, MixedTexts) {
  // Texts dense with bytes that need escaping, next to plain runs, in many lengths.
  const char pieces[][8] = {"a",
                            "Z9",
                            " ",
                            "&",
                            "<",
                            ">",
                            "\"",
                            "'",
                            "`",
                            "=",
                            "\\",
                            "/",
                            "%",
                            "%3A",
                            "\n",
                            "\t",
                            "\f",
                            "(",
                            ")",
                            "{",
                            "}",
                            "$",
                            "~",
                            "-_",
                            ".",
                            "\x7f",
                            "\x80",
                            "\xff",
                            "\xC3\xA9",
                            "\xE2\x80\xA8",
                            "\xE2\x80\xA9",
                            "0123456"};
  // The seed is fixed and mt19937's output is defined by the standard, so each run tests the same
  // texts.
  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int k = 0; k < 1500; k++) {
    std::string s;
    // A minimum, not the exact length: the last piece may overshoot it by up to 6 bytes.
    size_t len = rng() % 80;
    while (s.size() < len) s += pieces[rng() % std::size(pieces)];
    texts.push_back(s);
  }
  // The explicit length keeps the bytes after the NUL, where a plain C string would end.
  std::string nul("a\0b", 3);
  texts.push_back(nul + std::string(20, 'x') + nul);
  checkAll(texts);
}

// Event handlers and srcset in quoted attributes take one step that does the attribute's
// escaping too; values of every kind come out as the two steps would write them.
TEST(EscapeRuns, FusedAttributeChains) {
  // The expected pages show that a value's type matters per context: a URL value keeps its
  // javascript: scheme in srcset and only has its ampersand escaped, while an HTML value in a
  // handler is still written as a quoted string.
  const struct {
    const char* src;
    Value x;
    const char* want;
  } cases[] = {
      {"<img srcset=\"{{.X}}\">", Value("/a?b=1&c=2 2x, /d'e.png"),
       "<img srcset=\"/a?b=1&amp;c=2 2x, /d%27e.png\">"},
      {"<img srcset='{{.X}}'>", Value::URL("javascript:x&y 1x"),
       "<img srcset='javascript:x&amp;y 1x'>"},
      {"<img srcset=\"{{.X}}\">", Value(2), "<img srcset=\"2\">"},
      {"<a onclick=\"f({{.X}})\">", Value::MakeList({"\"<a>\"", 1}),
       "<a onclick=\"f( [&#34;\\&#34;\\u003ca\\u003e\\&#34;&#34;,1] )\">"},
      {"<a onclick=\"f({{.X}})\">", Value::HTML("a\"b&c"),
       "<a onclick=\"f( &#34;a\\&#34;b\\u0026c&#34; )\">"},
      {"<a onclick='f({{.X}})'>", Value("it's \"x\"\xE2\x80\xA8"),
       "<a onclick='f( &#34;it\\u0027s \\&#34;x\\&#34;\\u2028&#34; )'>"},
      {"<a onclick=\"f({{.X}})\">", Value(-1.5), "<a onclick=\"f( -1.5 )\">"},
  };
  for (const auto& c : cases) {
    auto [t, err] = Parse("t.gen.tpl", c.src);
    ASSERT_FALSE(err) << c.src;
    std::string out;
    ASSERT_FALSE(Execute(*t, {{"X", c.x}}, {}, out)) << c.src;
    EXPECT_EQ(out, c.want) << c.src;
  }
}

}  // namespace
}  // namespace render
