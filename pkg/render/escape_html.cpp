// The run-time escapers of HTML: element text, attribute values and attribute names.
#include "render/escape_context.h"
#include "render/escape_languages.h"
#include "render/escape_runs.h"

namespace render {

// The replacement texts of element text and quoted attribute values; the unquoted table adds
// what ends or splits an unquoted attribute value.
struct HTMLRepl {
  Repl quoted, unquoted;
  HTMLRepl() {
    const std::pair<unsigned char, const char*> both[] = {{'&', "&amp;"},  {'<', "&lt;"},
                                                          {'>', "&gt;"},   {'"', "&#34;"},
                                                          {'\'', "&#39;"}, {'\0', "\xEF\xBF\xBD"}};
    const std::pair<unsigned char, const char*> more[] = {
        {'=', "&#61;"},  {'`', "&#96;"},  {' ', "&#32;"}, {'\t', "&#9;"},
        {'\n', "&#10;"}, {'\f', "&#12;"}, {'\r', "&#13;"}};
    for (auto [c, t] : both) {
      quoted.set(c, t);
      unquoted.set(c, t);
    }
    for (auto [c, t] : more) unquoted.set(c, t);
  }
};
const HTMLRepl htmlRepl;

void HTMLEscape(std::string_view s, Writer& out, bool unquoted) {
  const Repl& r = unquoted ? htmlRepl.unquoted : htmlRepl.quoted;
  char* w = out.Room(r.room(s.size()));
  if (unquoted) {
    w = escapeRuns(w, s.data(), s.size(), r, HTMLUnquotedMask(), noSpecial);
  } else {
    w = escapeRuns(w, s.data(), s.size(), r, HTMLQuotedMask(), noSpecial);
  }
  out.Advance(w);
}

bool SafeAttrName(std::string_view prefix, std::string_view s) {
  if (s.empty() && prefix.empty()) return false;
  for (char ch : s)
    if (!(IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '_')) return false;
  std::string full(prefix);
  full += s;
  return AttrKind(full) == AttrK::Plain;
}

}  // namespace render
