// The transitions of the escaper's context: one function per state, each reading from i and
// returning where it stopped (at a change of state, or at the end of the text when the text
// ends in that state). Two tables, indexed by the state, hold them: one for the markup, one for
// the languages embedded in attribute values and in script and style elements.
#include "render/escape_transitions.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace render {
namespace {

using Transition = size_t (*)(Ctx& c, std::string_view s, size_t i, ScanFault& f);
constexpr size_t kEnd = std::string_view::npos;

bool isWordJS(char c) { return IsAlpha(c) || IsDigit(c) || c == '_' || c == '$' || c == '.'; }
bool isNameChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '_' || c == ':' || c == '.';
}

// ---- embedded languages ----

// Plain attribute values and srcset lists: nothing inside them changes the context.
size_t toEnd(Ctx&, std::string_view s, size_t, ScanFault&) { return s.size(); }

size_t inURL(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  for (; i < s.size(); i++) {
    if (s[i] == '?' || s[i] == '#') c.url = URLPart::Query;
    else if (c.url == URLPart::None) c.url = URLPart::PreQuery;
  }
  return i;
}

// The keywords after which a "/" starts a regular expression rather than a division.
bool regexpFollows(std::string_view word) {
  static const char* kw[] = {"return", "typeof", "case", "do",    "else",  "in",    "instanceof",
                             "new",    "delete", "void", "throw", "yield", "await", "of"};
  for (const char* k : kw)
    if (word == k) return true;
  return false;
}

// "/" in code: a comment, or what the token before it says (a regular expression or a
// division).
size_t jsSlash(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  char after = i + 1 < s.size() ? s[i + 1] : '\0';
  if (after == '/') {
    c.st = St::JSLineCmt;
    return i + 2;
  }
  if (after == '*') {
    c.st = St::JSBlockCmt;
    return i + 2;
  }
  if (c.js == JSCtx::Unknown) {
    f = {"'/' could start a division or a regular expression", i};
    return i;
  }
  if (c.js == JSCtx::Regexp) c.st = St::JSRegexp;
  else c.js = JSCtx::Regexp;
  return i + 1;
}

// Inside "${...}" of a template literal the braces are counted: the one that closes it goes
// back into the literal.
size_t jsBrace(Ctx& c, char ch, size_t i) {
  if (ch == '{') {
    if (c.tmplExpr) c.tmplExpr++;
  } else if (c.tmplExpr == 1) {
    c.tmplExpr = 0;
    c.st = St::JSTmpl;
    return i + 1;
  } else if (c.tmplExpr) {
    c.tmplExpr--;
  }
  c.js = JSCtx::Regexp;
  return i + 1;
}

// A word, a blank or punctuation: sets what a "/" after it would start.
size_t jsToken(Ctx& c, std::string_view s, size_t i) {
  char ch = s[i];
  if (IsSpace(ch)) return i + 1;
  if (isWordJS(ch)) {
    size_t s0 = i;
    while (i < s.size() && isWordJS(s[i])) i++;
    c.js = regexpFollows(s.substr(s0, i - s0)) ? JSCtx::Regexp : JSCtx::DivOp;
    return i;
  }
  c.js = (ch == ')' || ch == ']') ? JSCtx::DivOp : JSCtx::Regexp;
  return i + 1;
}

// JavaScript code, one token at a time: what a "/" would start hangs on the token before it.
size_t inJS(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  switch (s[i]) {
    case '"': c.st = St::JSDq; return i + 1;
    case '\'': c.st = St::JSSq; return i + 1;
    case '`':
      if (c.tmplExpr) {
        f = {"template literal inside ${} is not supported", i};
        return i;
      }
      c.st = St::JSTmpl;
      return i + 1;
    case '/': return jsSlash(c, s, i, f);
    case '{':
    case '}': return jsBrace(c, s[i], i);
    default: return jsToken(c, s, i);
  }
}

size_t inJSString(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  char q = c.st == St::JSDq ? '"' : '\'';
  for (; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
      continue;
    }
    if (s[i] == q) {
      c.st = St::JS;
      c.js = JSCtx::DivOp;
      return i + 1;
    }
  }
  return i;
}

size_t inJSTemplate(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  for (; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
      continue;
    }
    if (s[i] == '`') {
      c.st = St::JS;
      c.js = JSCtx::DivOp;
      return i + 1;
    }
    if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
      c.st = St::JS;
      c.js = JSCtx::Regexp;
      c.tmplExpr = 1;
      return i + 2;
    }
  }
  return i;
}

size_t inJSRegexp(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  bool inClass = false;  // "/" inside [...] does not end the literal
  for (; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
      continue;
    }
    if (s[i] == '[') inClass = true;
    else if (s[i] == ']') inClass = false;
    else if (s[i] == '/' && !inClass) {
      c.st = St::JS;
      c.js = JSCtx::DivOp;
      return i + 1;
    }
  }
  return i;
}

// Comments: the context stays until the marker that ends them, then goes to `next`.
size_t untilMarker(Ctx& c, std::string_view s, size_t i, std::string_view marker, St next) {
  size_t e = s.find(marker, i);
  if (e == kEnd) return s.size();
  c.st = next;
  return e + marker.size();
}

size_t inJSLineComment(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  return untilMarker(c, s, i, "\n", St::JS);
}

// JavaScript and CSS block comments.
size_t inBlockComment(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  return untilMarker(c, s, i, "*/", c.st == St::JSBlockCmt ? St::JS : St::CSS);
}

size_t inCSS(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  char ch = s[i];
  if (ch == '"') {
    c.st = St::CSSDq;
    return i + 1;
  }
  if (ch == '\'') {
    c.st = St::CSSSq;
    return i + 1;
  }
  if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    c.st = St::CSSBlockCmt;
    return i + 2;
  }
  if (!utils::StartsWithFold(s.substr(i), "url(") || (i > 0 && isNameChar(s[i - 1]))) return i + 1;
  i += 4;
  while (i < s.size() && IsSpace(s[i])) i++;
  c.url = URLPart::None;
  if (i < s.size() && s[i] == '"') {
    c.st = St::CSSDqURL;
    return i + 1;
  }
  if (i < s.size() && s[i] == '\'') {
    c.st = St::CSSSqURL;
    return i + 1;
  }
  c.st = St::CSSURL;
  return i;
}

// CSS strings and url() values, quoted or not.
size_t inCSSString(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  bool isURL = c.st == St::CSSDqURL || c.st == St::CSSSqURL || c.st == St::CSSURL;
  char q = (c.st == St::CSSDq || c.st == St::CSSDqURL) ? '"' : c.st == St::CSSURL ? ')' : '\'';
  for (; i < s.size(); i++) {
    if (s[i] == '\\') {
      i++;
      continue;
    }
    if (s[i] == q) {
      c.st = St::CSS;
      c.url = URLPart::None;
      return i + 1;
    }
    if (!isURL || (c.st == St::CSSURL && IsSpace(s[i]))) continue;
    if (s[i] == '?' || s[i] == '#') c.url = URLPart::Query;
    else if (c.url == URLPart::None) c.url = URLPart::PreQuery;
  }
  return i;
}

constexpr auto kEmbedded = [] {
  std::array<Transition, static_cast<size_t>(St::Count)> t{};
  auto at = [&t](St s) -> Transition& { return t[static_cast<size_t>(s)]; };
  at(St::Attr) = at(St::Srcset) = toEnd;
  at(St::URL) = inURL;
  at(St::JS) = inJS;
  at(St::JSDq) = at(St::JSSq) = inJSString;
  at(St::JSTmpl) = inJSTemplate;
  at(St::JSRegexp) = inJSRegexp;
  at(St::JSLineCmt) = inJSLineComment;
  at(St::JSBlockCmt) = at(St::CSSBlockCmt) = inBlockComment;
  at(St::CSS) = inCSS;
  at(St::CSSDq) = at(St::CSSSq) = at(St::CSSDqURL) = at(St::CSSSqURL) = at(St::CSSURL) =
      inCSSString;
  return t;
}();

// Follows the text of an attribute value or an element body through its language.
void runEmbedded(Ctx& c, std::string_view s, ScanFault& f) {
  size_t i = 0;
  while (i < s.size() && f.msg.empty()) {
    Transition t = kEmbedded[static_cast<size_t>(c.st)];
    if (!t) return;
    i = t(c, s, i, f);
  }
}

// ---- markup ----

// The character of a reference's name ("#39", "#x27", "quot"), or -1 for a name not known.
long entityCode(std::string_view ent) {
  if (ent.size() > 1 && ent[0] == '#') {
    bool hex = ent[1] == 'x' || ent[1] == 'X';
    return std::strtol(std::string(ent.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
  }
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"quot", '"'}, {"apos", '\''}, {"amp", '&'},  {"lt", '<'},
      {"gt", '>'},   {"sol", '/'},   {"grave", '`'}};
  for (auto [name, code] : kNamed)
    if (ent == name) return code;
  return -1;
}

// The decoded text of an attribute value, so that "&#39;" counts as a quote for the
// sub-language (the browser decodes it before the script or style sees it). Only references
// to ASCII characters are decoded: no other can change the sub-language's context.
std::string decodeEntities(std::string_view s) {
  if (s.find('&') == kEnd) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    size_t semi = s[i] == '&' ? s.find(';', i) : kEnd;
    long code = semi != kEnd && semi - i <= 10 ? entityCode(s.substr(i + 1, semi - i - 1)) : -1;
    if (code > 0 && code < 0x80) {
      out += static_cast<char>(code);
      i = semi;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Back in a start tag, after an attribute value.
void resetTag(Ctx& c) {
  Elem el = c.el;
  c = Ctx{};
  c.st = St::Tag;
  c.el = el;
}

size_t findEndTag(std::string_view s, size_t from, const std::string& end) {
  for (size_t k = s.find("</", from); k != kEnd; k = s.find("</", k + 1)) {
    size_t after = k + end.size();
    if (utils::StartsWithFold(s.substr(k), end) &&
        (after >= s.size() || IsSpace(s[after]) || s[after] == '>' || s[after] == '/'))
      return k;
  }
  return kEnd;
}

size_t inText(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  size_t lt = s.find('<', i);
  if (lt == kEnd) return s.size();
  if (s.substr(lt, 4) == "<!--") {
    // "<!-->" and "<!--->" are whole (empty) comments, as browsers read them.
    if (s.substr(lt + 4, 1) == ">") return lt + 5;
    if (s.substr(lt + 4, 2) == "->") return lt + 6;
    c.st = St::HTMLCmt;
    return lt + 4;
  }
  i = lt + 1;
  bool close = i < s.size() && s[i] == '/';
  size_t n0 = i + (close ? 1 : 0);
  if (n0 >= s.size() || !IsAlpha(s[n0])) return i;
  size_t n1 = n0;
  while (n1 < s.size() && !IsSpace(s[n1]) && s[n1] != '>' && s[n1] != '/') n1++;
  std::string name = utils::LowerCopy(s.substr(n0, n1 - n0));
  c = Ctx{};
  c.st = St::Tag;
  if (!close) {
    for (Elem e : {Elem::Script, Elem::Style, Elem::Textarea, Elem::Title, Elem::Xmp, Elem::Iframe,
                   Elem::Noembed, Elem::Noframes})
      if (name == ElemName(e)) c.el = e;
  }
  return n1;
}

size_t inHTMLComment(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  return untilMarker(c, s, i, "-->", St::Text);
}

// In a start tag, before an attribute name or after one.
size_t inTag(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) i++;
  if (i >= s.size()) return i;
  if (s[i] == '>') {
    Elem el = c.el;
    c = Ctx{};
    c.el = el;
    switch (el) {
      case Elem::None: c.st = St::Text; break;
      case Elem::Script: c.st = St::JS; break;
      case Elem::Style: c.st = St::CSS; break;
      default: c.st = St::RCDATA; break;
    }
    return i + 1;
  }
  if (c.st == St::AfterName && s[i] == '=') {
    c.st = St::BeforeValue;
    return i + 1;
  }
  c.st = St::AttrName;
  c.namePrefix.clear();
  c.dynName = false;
  return i;
}

size_t inAttrName(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  size_t n0 = i;
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') i++;
  if (c.dynName && i > n0) {
    f = {"an attribute name goes on after an action", n0};
    return i;
  }
  c.namePrefix += s.substr(n0, i - n0);
  if (i >= s.size()) return i;  // the name may go on in an action
  c.attr = c.dynName ? AttrK::Plain : AttrKind(c.namePrefix);
  c.namePrefix.clear();
  c.dynName = false;
  c.st = St::AfterName;
  return i;
}

size_t beforeValue(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  while (i < s.size() && IsSpace(s[i])) i++;
  if (i >= s.size()) return i;
  if (s[i] == '>') {
    resetTag(c);  // "<a x=>": no value; the tag state reads the ">"
    return i;
  }
  if (s[i] == '"') c.delim = Delim::DQ;
  else if (s[i] == '\'') c.delim = Delim::SQ;
  else c.delim = Delim::Space;
  EnterAttrValue(c);
  return c.delim == Delim::Space ? i : i + 1;
}

size_t inRCDATA(Ctx& c, std::string_view s, size_t i, ScanFault&) {
  std::string end = std::string("</") + ElemName(c.el);
  size_t k = findEndTag(s, i, end);
  if (k == kEnd) return s.size();
  c = Ctx{};
  c.st = St::Tag;
  return k + end.size();
}

// An attribute value: its decoded text up to the closing delimiter, in its language.
size_t inAttrValue(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  size_t end = kEnd;
  if (c.delim == Delim::DQ) end = s.find('"', i);
  else if (c.delim == Delim::SQ) end = s.find('\'', i);
  else
    for (size_t k = i; k < s.size() && end == kEnd; k++)
      if (IsSpace(s[k]) || s[k] == '>') end = k;
  runEmbedded(c, decodeEntities(s.substr(i, end == kEnd ? s.size() - i : end - i)), f);
  if (!f.msg.empty()) {
    f.at = i;
    return i;
  }
  if (end == kEnd) return s.size();
  i = end + (c.delim == Delim::Space ? 0 : 1);
  resetTag(c);
  return i;
}

// Script and style bodies: the first end tag ends them whatever the state of their language,
// as the HTML tokenizer does.
size_t inElementBody(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  std::string end = std::string("</") + ElemName(c.el);
  size_t k = findEndTag(s, i, end);
  runEmbedded(c, s.substr(i, k == kEnd ? s.size() - i : k - i), f);
  if (!f.msg.empty()) {
    f.at += i;
    return i;
  }
  if (k == kEnd) return s.size();
  c = Ctx{};
  c.st = St::Tag;
  return k + end.size();
}

// The embedded languages stand in attribute values and in element bodies.
size_t inEmbedded(Ctx& c, std::string_view s, size_t i, ScanFault& f) {
  return c.delim != Delim::None ? inAttrValue(c, s, i, f) : inElementBody(c, s, i, f);
}

constexpr auto kMarkup = [] {
  std::array<Transition, static_cast<size_t>(St::Count)> t{};
  t.fill(inEmbedded);
  auto at = [&t](St s) -> Transition& { return t[static_cast<size_t>(s)]; };
  at(St::Text) = inText;
  at(St::HTMLCmt) = inHTMLComment;
  at(St::Tag) = at(St::AfterName) = inTag;
  at(St::AttrName) = inAttrName;
  at(St::BeforeValue) = beforeValue;
  at(St::RCDATA) = inRCDATA;
  return t;
}();

}  // namespace

void ScanText(Ctx& c, std::string_view s, ScanFault& f) {
  size_t i = 0;
  while (i < s.size() && f.msg.empty()) i = kMarkup[static_cast<size_t>(c.st)](c, s, i, f);
}

void EnterAttrValue(Ctx& c) {
  switch (c.attr) {
    case AttrK::Script:
      c.st = St::JS;
      c.js = JSCtx::Regexp;
      break;
    case AttrK::Style: c.st = St::CSS; break;
    case AttrK::URL:
      c.st = St::URL;
      c.url = URLPart::None;
      break;
    case AttrK::Srcset: c.st = St::Srcset; break;
    default: c.st = St::Attr; break;
  }
}

}  // namespace render
