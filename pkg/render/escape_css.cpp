// The run-time escapers of CSS: values, strings and url() contents.
#include "render/escape_context.h"
#include "render/escape_languages.h"
#include "utils/escape_runs.h"

namespace render {

using utils::escapeRuns;
using utils::noSpecial;
using utils::NotAlnumBlankMask;
using utils::NotAlnumMask;
using utils::Repl;

// Inside CSS strings: letters, digits, bytes of other characters and " -_.,#%" stay, the rest
// become "\XX ".
struct CSSRepl {
  Repl str;
  // The bytes of a value that may stand as it is: 1, or 2 for the first letters of the
  // keywords that safeCSSValue refuses.
  std::uint8_t safeValue[256]{};
  CSSRepl() {
    for (int i = 0; i < 256; i++) {
      unsigned char c = static_cast<unsigned char>(i);
      char ch = static_cast<char>(c);
      if (IsAlpha(ch) || IsDigit(ch) || c >= 0x80 ||
          (c != 0 && std::strchr(" -_.,#%", c) != nullptr))
        continue;
      char t[4];
      size_t k = 0;
      t[k++] = '\\';
      if (c >= 16) t[k++] = utils::kHexUpper[c >> 4];
      t[k++] = utils::kHexUpper[c & 15];
      t[k++] = ' ';
      str.set(c, std::string_view(t, k));
    }
    for (int i = 0; i < 256; i++) {
      char ch = static_cast<char>(i);
      safeValue[i] =
          IsAlpha(ch) || IsDigit(ch) || (i != 0 && std::strchr(" #%+,-._", i) != nullptr);
    }
    for (char c : std::string_view("ejvubiEJVUBI")) safeValue[static_cast<unsigned char>(c)] = 2;
  }
};
const CSSRepl kCssRepl;

void CSSStrEscape(std::string_view s, Writer& out) {
  const Repl& r = kCssRepl.str;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumBlankMask(), noSpecial));
}

// After URL escaping inside CSS url(): parentheses, quotes, "\" and blanks encoded too.
struct CSSURLRepl {
  Repl r;
  CSSURLRepl() {
    for (unsigned char c : {'(', ')', '\'', '"', '\\', ' ', '\t', '\n', '\r', '\f'})
      r.pct(c, utils::kHexUpper);
  }
};
const CSSURLRepl kCssUrlRepl;

bool SafeCSSValue(std::string_view s) {
  static constexpr std::string_view kBad[] = {"expression", "javascript", "vbscript", "url",
                                              "behavior",   "binding",    "import"};
  for (size_t i = 0; i < s.size(); i++) {
    std::uint8_t t = kCssRepl.safeValue[static_cast<unsigned char>(s[i])];
    if (t == 0) return false;
    if (t == 1) continue;
    char c = utils::ToLower(s[i]);
    for (std::string_view b : kBad)
      if (c == b[0] && utils::StartsWithFold(s.substr(i), b)) return false;
  }
  return true;
}

void CSSURLEscape(std::string_view s, Writer& out) {
  const Repl& r = kCssUrlRepl.r;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumMask(), noSpecial));
}

}  // namespace render
