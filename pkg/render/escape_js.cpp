// The run-time escapers of JavaScript: values in code, strings, template literals and
// regular expressions, and JSON strings.
#include "render/escape_context.h"
#include "render/escape_languages.h"
#include "utils/escape_runs.h"

namespace render {

using utils::escapeRuns;
using utils::kSpecial;
using utils::NotAlnumBlankMask;
using utils::Repl;

// Inside a JavaScript string, template literal or regular expression: letters, digits and the
// punctuation that means nothing to any of them stay, as do bytes of other characters but the
// line separators U+2028 and U+2029 (0xE2 starts them: looked at).
struct JSRepl {
  Repl str, tmpl, regexp;
  static void fill(Repl& r, bool tmpl, bool regexp) {
    for (int i = 0; i < 256; i++) {
      unsigned char c = static_cast<unsigned char>(i);
      if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) ||
          (c != 0 && std::strchr(" _-,:;!@#%~", c) != nullptr))
        continue;
      switch (c) {
        case '\\': r.set(c, "\\\\"); continue;
        case '\n': r.set(c, "\\n"); continue;
        case '\r': r.set(c, "\\r"); continue;
        case '\t': r.set(c, "\\t"); continue;
        case '/': r.set(c, "\\/"); continue;
        case '"':
        case '\'':
        case '`':
        case '<':
        case '>':
        case '&':
        case '=': r.u00(c); continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7f || ((tmpl || regexp) && (c == '$' || c == '{' || c == '}'))) {
        r.u00(c);
        continue;
      }
      if (regexp && c != 0 && std::strchr(".*+?^|()[]", c) != nullptr) {
        const char t[] = {'\\', static_cast<char>(c)};
        r.set(c, std::string_view(t, 2));
        continue;
      }
      if (c == 0xE2) r.len[c] = kSpecial;
    }
  }
  JSRepl() {
    fill(str, false, false);
    fill(tmpl, true, false);
    fill(regexp, false, true);
  }
};
const JSRepl kJsRepl;

// 0xE2: U+2028 and U+2029 as \u escapes, other characters as they are.
static inline char* jsLineSep(char* w, const char* p, size_t n, size_t& i) {
  if (i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(p[i + 2]) == 0xA8 ||
       static_cast<unsigned char>(p[i + 2]) == 0xA9)) {
    std::memcpy(w, static_cast<unsigned char>(p[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
    i += 3;
    return w + 6;
  }
  *w++ = p[i++];
  return w;
}

void JSStrEscape(std::string_view s, Writer& out, bool tmpl, bool regexp) {
  const Repl& r = tmpl ? kJsRepl.tmpl : regexp ? kJsRepl.regexp : kJsRepl.str;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumBlankMask(), jsLineSep));
}

// A JSON string here: control bytes, quotes, "\", "/", "<", ">", "&", "`" and DEL escaped, and
// the line separators.
struct JSONRepl {
  Repl r;
  JSONRepl() {
    for (int c = 0; c < 0x20; c++) r.u00(static_cast<unsigned char>(c));
    for (unsigned char c : {'<', '>', '&', '\'', '`', '\x7f'}) r.u00(c);
    r.set('"', "\\\"");
    r.set('\\', "\\\\");
    // A slash cannot end a regular expression literal that the escaper took for code.
    r.set('/', "\\/");
    r.set('\n', "\\n");
    r.set('\r', "\\r");
    r.set('\t', "\\t");
    r.len[0xE2] = kSpecial;
  }
};
const JSONRepl kJsonRepl;
// The same text escaped for a quoted attribute, where only its quotes need it.
struct JSONAttrRepl {
  Repl r = kJsonRepl.r;
  JSONAttrRepl() { r.set('"', "\\&#34;"); }
};
const JSONAttrRepl kJsonAttrRepl;

// A JavaScript value in code: blanks keep the literal from fusing with the code around it
// ("x-{{.}}" with -1).
void JSText(std::string_view s, Writer& out) {
  char* w = out.Room(JSONStringRoom(s.size()) + 2);
  *w++ = ' ';
  w = JSONStringAt(w, s);
  *w++ = ' ';
  out.Advance(w);
}

// jsText, then escaped for a quoted attribute.
void JSTextAttr(std::string_view s, Writer& out) {
  const Repl& r = kJsonAttrRepl.r;
  char* w = out.Room(r.room(s.size()) + 12);
  std::memcpy(w, " &#34;", 6);
  w = escapeRuns(w + 6, s.data(), s.size(), r, NotAlnumBlankMask(), jsLineSep);
  std::memcpy(w, "&#34; ", 6);
  out.Advance(w + 6);
}

void JSValue(const Value& v, Writer& out, bool attr) {
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::HTML:
    case Value::Kind::URL:
      if (attr) JSTextAttr(v.AsText(), out);
      else JSText(v.AsText(), out);
      return;
    default: {
      std::string text;
      text += ' ';
      v.JSONTo(text);
      text += ' ';
      if (attr) HTMLEscape(text, out, false);
      else out.Append(text);
    }
  }
}

char* JSONStringAt(char* w, std::string_view s) {
  *w++ = '"';
  w = escapeRuns(w, s.data(), s.size(), kJsonRepl.r, NotAlnumBlankMask(), jsLineSep);
  *w++ = '"';
  return w;
}

}  // namespace render
