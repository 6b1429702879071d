#pragma once
// HTML escaping: the one routine behind the framework's own pages (varn::htmlEscape) and the
// element text and attribute values of templates (render). Inline, so that the template
// escapers keep the block loop in their own code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/escape_runs.h"

namespace utils {

// Which bytes become what. The kinds differ only in the bytes they add to Text's.
enum class HTMLEscaping : std::uint8_t {
  Text,      // & < > " ' as "&amp;" "&lt;" "&gt;" "&#34;" "&#39;"; every other byte stays
  Quoted,    // Text, and NUL as U+FFFD: template values in element text and quoted attributes
  Unquoted,  // Quoted, and = ` and the blanks as "&#61;" etc., which end an unquoted value
};

// The replacement tables of the kinds (html.cpp).
struct HTMLTables {
  Repl text, quoted, unquoted;
  HTMLTables();
};
extern const HTMLTables kHTMLTables;

// The room that HTMLEscapeAt needs for n input bytes, slack included.
inline size_t HTMLEscapeRoom(size_t n) { return kHTMLTables.unquoted.room(n); }

// Writes s escaped as `how` says at w, which has room for HTMLEscapeRoom(s.size()) bytes (it
// may write there past the end it returns). Returns the end of what it wrote.
inline char* HTMLEscapeAt(char* w, std::string_view s, HTMLEscaping how) {
  const char* p = s.data();
  switch (how) {
    // The quoted mask marks NUL too, which Text keeps: the loop needs only a superset.
    case HTMLEscaping::Text:
      return escapeRuns(w, p, s.size(), kHTMLTables.text, HTMLQuotedMask(), noSpecial);
    case HTMLEscaping::Quoted:
      return escapeRuns(w, p, s.size(), kHTMLTables.quoted, HTMLQuotedMask(), noSpecial);
    case HTMLEscaping::Unquoted: break;
  }
  return escapeRuns(w, p, s.size(), kHTMLTables.unquoted, HTMLUnquotedMask(), noSpecial);
}

// s escaped as `how` says.
std::string HTMLEscape(std::string_view s, HTMLEscaping how);

}  // namespace utils
