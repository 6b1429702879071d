// The replacement tables of HTML escaping.
#include "utils/html.h"

#include <utility>

namespace utils {

HTMLTables::HTMLTables() {
  const std::pair<unsigned char, const char*> all[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
  const std::pair<unsigned char, const char*> unquotedOnly[] = {
      {'=', "&#61;"},  {'`', "&#96;"},  {' ', "&#32;"}, {'\t', "&#9;"},
      {'\n', "&#10;"}, {'\f', "&#12;"}, {'\r', "&#13;"}};
  for (auto [c, t] : all) {
    text.set(c, t);
    quoted.set(c, t);
    unquoted.set(c, t);
  }
  // These three bytes are U+FFFD in UTF-8. The text table gets no entry for NUL, so that kind
  // keeps it.
  quoted.set('\0', "\xEF\xBF\xBD");
  unquoted.set('\0', "\xEF\xBF\xBD");
  for (auto [c, t] : unquotedOnly) unquoted.set(c, t);
}

const HTMLTables kHTMLTables;

std::string HTMLEscape(std::string_view s, HTMLEscaping how) {
  // Allocates for the worst case first, because HTMLEscapeAt does not check its room; the resize
  // then cuts to the end it returns. For "a<" that leaves the 5 bytes of "a&lt;".
  std::string out(HTMLEscapeRoom(s.size()), '\0');
  out.resize(static_cast<size_t>(HTMLEscapeAt(out.data(), s, how) - out.data()));
  return out;
}

}  // namespace utils
