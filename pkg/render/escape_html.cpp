// The run-time escapers of HTML: element text, attribute values and attribute names.
#include "render/escape_context.h"
#include "render/escape_languages.h"
#include "utils/html.h"

namespace render {

// Element text and quoted attribute values; unquoted ones also take what ends or splits them.
void HTMLEscape(std::string_view s, Writer& out, bool unquoted) {
  char* w = out.Room(utils::HTMLEscapeRoom(s.size()));
  out.Advance(utils::HTMLEscapeAt(
      w, s, unquoted ? utils::HTMLEscaping::Unquoted : utils::HTMLEscaping::Quoted));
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
