// Contextual escaping. At parse time the escaper follows the markup of the template's text
// through a small model of the HTML, JavaScript and CSS tokenizers and gives every action the
// escaping chain for the place its output lands. At run time ApplyEscapers runs that chain.
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "render/engine.h"

namespace render {
namespace {

enum class St : std::uint8_t {
  Text, RCDATA, Tag, AttrName, AfterName, BeforeValue,
  Attr, URL, Srcset,
  JS, JSDq, JSSq, JSTmpl, JSRegexp, JSLineCmt, JSBlockCmt,
  CSS, CSSDq, CSSSq, CSSDqURL, CSSSqURL, CSSURL, CSSBlockCmt,
  HTMLCmt,
};
enum class Delim : std::uint8_t { None, DQ, SQ, Space };
enum class URLPart : std::uint8_t { None, PreQuery, Query, Unknown };
enum class JSCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class AttrK : std::uint8_t { None, Plain, Script, Style, URL, Srcset };
// Elements whose content is not markup: scripts, styles and the raw and RCDATA text elements.
enum class Elem : std::uint8_t { None, Script, Style, Textarea, Title, Xmp, Iframe, Noembed, Noframes };

struct Ctx {
  St st = St::Text;
  Delim delim = Delim::None;
  URLPart url = URLPart::None;
  JSCtx js = JSCtx::Regexp;
  AttrK attr = AttrK::None;
  Elem el = Elem::None;
  std::uint8_t tmplExpr = 0;  // inside "${...}" of a template literal: 1 + open braces
  bool dynName = false;       // the attribute name being read has an action in it
  std::string namePrefix;     // the literal start of that name
  bool operator==(const Ctx&) const = default;
};

const char* elemName(Elem e) {
  switch (e) {
    case Elem::Script: return "script";
    case Elem::Style: return "style";
    case Elem::Textarea: return "textarea";
    case Elem::Title: return "title";
    case Elem::Xmp: return "xmp";
    case Elem::Iframe: return "iframe";
    case Elem::Noembed: return "noembed";
    case Elem::Noframes: return "noframes";
    default: return "";
  }
}

std::string describe(const Ctx& c) {
  static const char* names[] = {
      "text", "RCDATA", "tag", "attribute name", "after attribute name",
      "before attribute value", "attribute value", "URL", "srcset", "JavaScript",
      "JavaScript double-quoted string", "JavaScript single-quoted string",
      "JavaScript template literal", "JavaScript regular expression",
      "JavaScript line comment", "JavaScript block comment", "CSS",
      "CSS double-quoted string", "CSS single-quoted string", "CSS double-quoted URL",
      "CSS single-quoted URL", "CSS URL", "CSS comment", "HTML comment"};
  std::string s = names[static_cast<int>(c.st)];
  if (c.delim == Delim::DQ) s += ", double-quoted attribute";
  if (c.delim == Delim::SQ) s += ", single-quoted attribute";
  if (c.delim == Delim::Space) s += ", unquoted attribute";
  if (c.url == URLPart::PreQuery) s += ", URL path";
  if (c.url == URLPart::Query) s += ", URL query";
  if (c.url == URLPart::Unknown) s += ", ambiguous URL part";
  if (c.js == JSCtx::DivOp) s += ", after a JavaScript value";
  if (c.js == JSCtx::Unknown) s += ", ambiguous JavaScript slash";
  if (c.el != Elem::None) s += std::string(", in <") + elemName(c.el) + ">";
  if (c.tmplExpr) s += ", in ${}";
  return "{" + s + "}";
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordJS(char c) { return isAlpha(c) || isDigit(c) || c == '_' || c == '$' || c == '.'; }

bool startsWithFold(std::string_view s, size_t i, std::string_view lit) {
  if (i + lit.size() > s.size()) return false;
  for (size_t k = 0; k < lit.size(); k++)
    if (lower(s[i + k]) != lit[k]) return false;
  return true;
}

std::string lowerCopy(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower(c);
  return r;
}

AttrK attrKind(std::string_view raw) {
  std::string n = lowerCopy(raw);
  if (size_t colon = n.rfind(':'); colon != std::string::npos) n = n.substr(colon + 1);
  // data-x is treated as x: scripts commonly read such values as URLs or code.
  if (n.compare(0, 5, "data-") == 0) n = n.substr(5);
  if (n.compare(0, 2, "on") == 0) return AttrK::Script;
  if (n == "style") return AttrK::Style;
  if (n == "srcset" || n == "imagesrcset") return AttrK::Srcset;
  static const char* urlAttrs[] = {"href", "src", "action", "formaction", "cite", "poster",
                                   "data", "background", "codebase", "longdesc", "usemap",
                                   "icon", "manifest", "ping", "profile", "classid", "archive",
                                   "dynsrc", "lowsrc", "xmlns"};
  for (const char* u : urlAttrs)
    if (n == u) return AttrK::URL;
  if (n.find("url") != std::string::npos || n.find("uri") != std::string::npos) return AttrK::URL;
  return AttrK::Plain;
}

bool isNameChar(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == ':' || c == '.';
}

struct Scanner {
  std::string err;  // set on a context the escaper refuses
  size_t errAt = 0;

  // Content of script and style elements and of attribute values, by sub-language.
  // Follows s through the sub-language of c.st, which may change as it goes.
  void inner(Ctx& c, std::string_view s) {
    size_t i = 0;
    while (i < s.size() && err.empty()) {
      char ch = s[i];
      switch (c.st) {
        case St::Attr:
        case St::Srcset: return;
        case St::URL:
          for (; i < s.size(); i++) {
            if (s[i] == '?' || s[i] == '#') c.url = URLPart::Query;
            else if (c.url == URLPart::None) c.url = URLPart::PreQuery;
          }
          return;
        case St::JS:
          if (ch == '"') { c.st = St::JSDq; i++; }
          else if (ch == '\'') { c.st = St::JSSq; i++; }
          else if (ch == '`') {
            if (c.tmplExpr) { err = "template literal inside ${} is not supported"; errAt = i; return; }
            c.st = St::JSTmpl; i++;
          } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '/') { c.st = St::JSLineCmt; i += 2; }
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') { c.st = St::JSBlockCmt; i += 2; }
          else if (ch == '/') {
            if (c.js == JSCtx::Unknown) {
              err = "'/' could start a division or a regular expression";
              errAt = i;
              return;
            }
            if (c.js == JSCtx::Regexp) c.st = St::JSRegexp;
            else c.js = JSCtx::Regexp;
            i++;
          } else if (ch == '{') {
            if (c.tmplExpr) c.tmplExpr++;
            c.js = JSCtx::Regexp;
            i++;
          } else if (ch == '}') {
            if (c.tmplExpr == 1) { c.tmplExpr = 0; c.st = St::JSTmpl; }
            else { if (c.tmplExpr) c.tmplExpr--; c.js = JSCtx::Regexp; }
            i++;
          } else if (isSpace(ch)) i++;
          else if (isWordJS(ch)) {
            size_t s0 = i;
            while (i < s.size() && isWordJS(s[i])) i++;
            std::string_view w = s.substr(s0, i - s0);
            static const char* kw[] = {"return", "typeof", "case", "do", "else", "in",
                                       "instanceof", "new", "delete", "void", "throw",
                                       "yield", "await", "of"};
            c.js = JSCtx::DivOp;
            for (const char* k : kw)
              if (w == k) c.js = JSCtx::Regexp;
          } else {
            c.js = (ch == ')' || ch == ']') ? JSCtx::DivOp : JSCtx::Regexp;
            i++;
          }
          break;
        case St::JSDq:
        case St::JSSq: {
          char q = c.st == St::JSDq ? '"' : '\'';
          for (; i < s.size(); i++) {
            if (s[i] == '\\') { i++; continue; }
            if (s[i] == q) { c.st = St::JS; c.js = JSCtx::DivOp; i++; break; }
          }
          break;
        }
        case St::JSTmpl:
          for (; i < s.size(); i++) {
            if (s[i] == '\\') { i++; continue; }
            if (s[i] == '`') { c.st = St::JS; c.js = JSCtx::DivOp; i++; break; }
            if (s[i] == '$' && i + 1 < s.size() && s[i + 1] == '{') {
              c.st = St::JS; c.js = JSCtx::Regexp; c.tmplExpr = 1; i += 2; break;
            }
          }
          break;
        case St::JSRegexp: {
          bool cls = false;
          for (; i < s.size(); i++) {
            if (s[i] == '\\') { i++; continue; }
            if (s[i] == '[') cls = true;
            else if (s[i] == ']') cls = false;
            else if (s[i] == '/' && !cls) { c.st = St::JS; c.js = JSCtx::DivOp; i++; break; }
          }
          break;
        }
        case St::JSLineCmt:
          for (; i < s.size(); i++)
            if (s[i] == '\n') { c.st = St::JS; i++; break; }
          break;
        case St::JSBlockCmt: {
          size_t e = s.find("*/", i);
          if (e == std::string_view::npos) return;
          c.st = St::JS;
          i = e + 2;
          break;
        }
        case St::CSS:
          if (ch == '"') { c.st = St::CSSDq; i++; }
          else if (ch == '\'') { c.st = St::CSSSq; i++; }
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') { c.st = St::CSSBlockCmt; i += 2; }
          else if (startsWithFold(s, i, "url(") && (i == 0 || !isNameChar(s[i - 1]))) {
            i += 4;
            while (i < s.size() && isSpace(s[i])) i++;
            c.url = URLPart::None;
            if (i < s.size() && s[i] == '"') { c.st = St::CSSDqURL; i++; }
            else if (i < s.size() && s[i] == '\'') { c.st = St::CSSSqURL; i++; }
            else c.st = St::CSSURL;
          } else i++;
          break;
        case St::CSSDq:
        case St::CSSSq:
        case St::CSSDqURL:
        case St::CSSSqURL:
        case St::CSSURL: {
          bool isURL = c.st == St::CSSDqURL || c.st == St::CSSSqURL || c.st == St::CSSURL;
          char q = (c.st == St::CSSDq || c.st == St::CSSDqURL) ? '"'
                   : (c.st == St::CSSURL) ? ')' : '\'';
          for (; i < s.size(); i++) {
            if (s[i] == '\\') { i++; continue; }
            if (s[i] == q) { c.st = St::CSS; c.url = URLPart::None; i++; break; }
            if (isURL && c.st == St::CSSURL && isSpace(s[i])) continue;
            if (isURL) {
              if (s[i] == '?' || s[i] == '#') c.url = URLPart::Query;
              else if (c.url == URLPart::None) c.url = URLPart::PreQuery;
            }
          }
          break;
        }
        case St::CSSBlockCmt: {
          size_t e = s.find("*/", i);
          if (e == std::string_view::npos) return;
          c.st = St::CSS;
          i = e + 2;
          break;
        }
        default: return;
      }
    }
  }

  // The decoded text of an attribute value, so that "&#39;" counts as a quote for the
  // sub-language (the browser decodes it before the script or style sees it).
  static std::string decodeEntities(std::string_view s) {
    if (s.find('&') == std::string_view::npos) return std::string(s);
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] != '&') { out += s[i]; continue; }
      size_t semi = s.find(';', i);
      if (semi == std::string_view::npos || semi - i > 10) { out += s[i]; continue; }
      std::string_view ent = s.substr(i + 1, semi - i - 1);
      long code = -1;
      if (ent.size() > 1 && ent[0] == '#') {
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        code = std::strtol(std::string(ent.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
      } else if (ent == "quot") code = '"';
      else if (ent == "apos") code = '\'';
      else if (ent == "amp") code = '&';
      else if (ent == "lt") code = '<';
      else if (ent == "gt") code = '>';
      else if (ent == "sol") code = '/';
      else if (ent == "grave") code = '`';
      if (code > 0 && code < 0x80) {
        out += static_cast<char>(code);
        i = semi;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  void resetTag(Ctx& c) {
    Elem el = c.el;
    c = Ctx{};
    c.st = St::Tag;
    c.el = el;
  }

  // Follows `s` from context c; stops at the first error.
  void scan(Ctx& c, std::string_view s) {
    size_t i = 0;
    while (i < s.size() && err.empty()) {
      if (c.delim != Delim::None) {
        size_t end;
        if (c.delim == Delim::DQ) end = s.find('"', i);
        else if (c.delim == Delim::SQ) end = s.find('\'', i);
        else {
          end = std::string_view::npos;
          for (size_t k = i; k < s.size(); k++)
            if (isSpace(s[k]) || s[k] == '>') { end = k; break; }
        }
        std::string_view seg = s.substr(i, end == std::string_view::npos ? s.size() - i : end - i);
        std::string dec = decodeEntities(seg);
        inner(c, dec);
        if (!err.empty()) { errAt = i; return; }
        if (end == std::string_view::npos) return;
        i = end + (c.delim == Delim::Space ? 0 : 1);
        resetTag(c);
        continue;
      }
      switch (c.st) {
        case St::Text: {
          size_t lt = s.find('<', i);
          if (lt == std::string_view::npos) return;
          i = lt + 1;
          if (s.substr(lt, 4) == "<!--") {
            // "<!-->" and "<!--->" are whole (empty) comments, as browsers read them.
            if (s.substr(lt + 4, 1) == ">") i = lt + 5;
            else if (s.substr(lt + 4, 2) == "->") i = lt + 6;
            else { c.st = St::HTMLCmt; i = lt + 4; }
            break;
          }
          bool close = i < s.size() && s[i] == '/';
          size_t n0 = i + (close ? 1 : 0);
          if (n0 >= s.size() || !isAlpha(s[n0])) break;
          size_t n1 = n0;
          while (n1 < s.size() && !isSpace(s[n1]) && s[n1] != '>' && s[n1] != '/') n1++;
          std::string name = lowerCopy(s.substr(n0, n1 - n0));
          c = Ctx{};
          c.st = St::Tag;
          if (!close) {
            for (Elem e : {Elem::Script, Elem::Style, Elem::Textarea, Elem::Title, Elem::Xmp,
                           Elem::Iframe, Elem::Noembed, Elem::Noframes})
              if (name == elemName(e)) c.el = e;
          }
          i = n1;
          break;
        }
        case St::HTMLCmt: {
          size_t e = s.find("-->", i);
          if (e == std::string_view::npos) return;
          c.st = St::Text;
          i = e + 3;
          break;
        }
        case St::Tag:
        case St::AfterName: {
          while (i < s.size() && (isSpace(s[i]) || s[i] == '/')) i++;
          if (i >= s.size()) {
            return;
          }
          if (s[i] == '>') {
            i++;
            Elem el = c.el;
            c = Ctx{};
            c.el = el;
            switch (el) {
              case Elem::None: c.st = St::Text; break;
              case Elem::Script: c.st = St::JS; break;
              case Elem::Style: c.st = St::CSS; break;
              default: c.st = St::RCDATA; break;
            }
            break;
          }
          if (c.st == St::AfterName && s[i] == '=') {
            c.st = St::BeforeValue;
            i++;
            break;
          }
          c.st = St::AttrName;
          c.namePrefix.clear();
          c.dynName = false;
          break;
        }
        case St::AttrName: {
          size_t n0 = i;
          while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') i++;
          if (c.dynName && i > n0) {
            err = "an attribute name goes on after an action";
            errAt = n0;
            return;
          }
          c.namePrefix += s.substr(n0, i - n0);
          if (i >= s.size()) return;  // the name may go on in an action
          c.attr = c.dynName ? AttrK::Plain : attrKind(c.namePrefix);
          c.namePrefix.clear();
          c.dynName = false;
          c.st = St::AfterName;
          break;
        }
        case St::BeforeValue: {
          while (i < s.size() && isSpace(s[i])) i++;
          if (i >= s.size()) return;
          if (s[i] == '"') { c.delim = Delim::DQ; i++; }
          else if (s[i] == '\'') { c.delim = Delim::SQ; i++; }
          else if (s[i] == '>') { resetTag(c); break; }
          else c.delim = Delim::Space;
          enterValue(c);
          break;
        }
        case St::RCDATA: {
          std::string end = std::string("</") + elemName(c.el);
          size_t k = findEndTag(s, i, end);
          if (k == std::string_view::npos) return;
          c = Ctx{};
          c.st = St::Tag;
          i = k + end.size();
          break;
        }
        default: {
          // Script and style bodies: the first end tag ends them whatever the sub-language
          // state, as the HTML tokenizer does.
          std::string end = std::string("</") + elemName(c.el);
          size_t k = findEndTag(s, i, end);
          std::string_view seg = s.substr(i, k == std::string_view::npos ? s.size() - i : k - i);
          inner(c, seg);
          if (!err.empty()) { errAt += i; return; }
          if (k == std::string_view::npos) return;
          c = Ctx{};
          c.st = St::Tag;
          i = k + end.size();
          break;
        }
      }
    }
  }

  static size_t findEndTag(std::string_view s, size_t from, const std::string& end) {
    for (size_t k = s.find("</", from); k != std::string_view::npos; k = s.find("</", k + 1)) {
      if (startsWithFold(s, k, end) &&
          (k + end.size() >= s.size() || isSpace(s[k + end.size()]) || s[k + end.size()] == '>' ||
           s[k + end.size()] == '/'))
        return k;
    }
    return std::string_view::npos;
  }

  static void enterValue(Ctx& c) {
    switch (c.attr) {
      case AttrK::Script: c.st = St::JS; c.js = JSCtx::Regexp; break;
      case AttrK::Style: c.st = St::CSS; break;
      case AttrK::URL: c.st = St::URL; c.url = URLPart::None; break;
      case AttrK::Srcset: c.st = St::Srcset; break;
      default: c.st = St::Attr; break;
    }
  }
};

// Shortens chains whose last HTML step can change nothing or can be done in the step before:
// the output is byte for byte the same.
void fuse(Escapers& e) {
  if (e.n < 2 || e.step[e.n - 1] != Esc::HTML) return;
  Esc before = e.step[e.n - 2];
  switch (before) {
    case Esc::URLNorm:
      // Normalised URLs keep "&" as the only byte that HTML escapes.
      e.n--;
      e.step[e.n - 1] = Esc::URLNormAttr;
      if (e.n >= 2 && e.step[e.n - 2] == Esc::URLFilter) {
        e.n--;
        e.step[e.n - 1] = Esc::URLAttr;
      }
      return;
    case Esc::Srcset:
      // Normalised URLs, descriptors of digits, "." and a letter, ", " and "#ZgotmplZ".
      e.n--;
      e.step[e.n - 1] = Esc::SrcsetAttr;
      return;
    case Esc::JSVal:
      // A JSON text writes "<", ">", "&", "'" and NUL as \u escapes: only its quotes change.
      e.n--;
      e.step[e.n - 1] = Esc::JSValAttr;
      return;
    case Esc::URLQuery:  // unreserved bytes and %XX only
    case Esc::JSStr:     // quotes, "&", "<" and ">" come out as \uXXXX
    case Esc::JSTmpl:
    case Esc::JSRegexp:
    case Esc::CSSVal:    // letters, digits and " #%+,-._" only
    case Esc::CSSStr:    // the rest as \XX
      e.n--;
      return;
    default: return;
  }
}

// The escaping chain for an action in context c, and the context after its output.
std::string chooseEscapers(Ctx& c, Escapers& e) {
  switch (c.st) {
    case St::Text: e.Add(Esc::HTMLText); return "";
    case St::RCDATA: e.Add(Esc::HTML); return "";
    case St::Tag:
    case St::AfterName:
      c.namePrefix.clear();
      [[fallthrough]];
    case St::AttrName:
      // Two values side by side could join into a name ("o" and "nclick") that neither is.
      if (c.dynName) return "a second action in one attribute name";
      e.Add(Esc::AttrName);
      e.namePrefix = c.namePrefix;
      c.st = St::AttrName;
      c.dynName = true;
      return "";
    case St::BeforeValue:
      c.delim = Delim::Space;
      Scanner::enterValue(c);
      return chooseEscapers(c, e);
    case St::HTMLCmt:
    case St::JSLineCmt:
    case St::JSBlockCmt:
    case St::CSSBlockCmt: e.Add(Esc::Drop); return "";
    case St::URL:
    case St::CSSURL:
    case St::CSSDqURL:
    case St::CSSSqURL:
      switch (c.url) {
        case URLPart::None: e.Add(Esc::URLFilter); e.Add(Esc::URLNorm); break;
        case URLPart::PreQuery: e.Add(Esc::URLNorm); break;
        case URLPart::Query: e.Add(Esc::URLQuery); break;
        case URLPart::Unknown: return "an action in an ambiguous part of a URL";
      }
      if (c.url == URLPart::None) c.url = URLPart::PreQuery;
      if (c.st != St::URL) e.Add(Esc::CSSURL);
      break;
    case St::Srcset: e.Add(Esc::Srcset); break;
    case St::JS:
      e.Add(Esc::JSVal);
      c.js = JSCtx::DivOp;
      break;
    case St::JSDq:
    case St::JSSq: e.Add(Esc::JSStr); break;
    case St::JSTmpl: e.Add(Esc::JSTmpl); break;
    case St::JSRegexp: e.Add(Esc::JSRegexp); break;
    case St::CSS: e.Add(Esc::CSSVal); break;
    case St::CSSDq:
    case St::CSSSq: e.Add(Esc::CSSStr); break;
    case St::Attr: break;
  }
  if (c.delim == Delim::DQ || c.delim == Delim::SQ) e.Add(Esc::HTML);
  else if (c.delim == Delim::Space) e.Add(Esc::AttrUnquoted);
  fuse(e);
  return "";
}

class Escaper {
 public:
  explicit Escaper(Tmpl& t) : t_(t) {}

  utils::Error Run() {
    Ctx c = list(Ctx{}, t_.root);
    if (!err_ && c.st != St::Text)
      fail(lastLine_, "the template ends in a non-text context: " + describe(c));
    return err_;
  }

 private:
  Tmpl& t_;
  utils::Error err_;
  int lastLine_ = 1;

  void fail(int line, const std::string& msg) {
    if (!err_) err_ = utils::Error("template: " + t_.name + ":" + std::to_string(line) + ": " + msg);
  }

  Ctx list(Ctx c, std::vector<Node>& nodes) {
    for (Node& n : nodes) {
      if (err_) return c;
      lastLine_ = n.line;
      switch (n.kind) {
        case NodeKind::Text: {
          Scanner sc;
          sc.scan(c, n.text);
          if (!sc.err.empty()) {
            int line = n.line;
            for (size_t k = 0; k < sc.errAt && k < n.text.size(); k++)
              if (n.text[k] == '\n') line++;
            fail(line, sc.err);
            return c;
          }
          for (char ch : n.text)
            if (ch == '\n') lastLine_++;
          break;
        }
        case NodeKind::Action: {
          n.esc = Escapers{};
          if (!n.pipe.decl.empty()) break;  // a declaration prints nothing
          std::string e = chooseEscapers(c, n.esc);
          if (!e.empty()) fail(n.line, e + " " + describe(c));
          break;
        }
        case NodeKind::If:
        case NodeKind::With: {
          Ctx a = list(c, n.body);
          Ctx b = list(c, n.elseBody);
          c = join(a, b, n);
          break;
        }
        case NodeKind::Range: {
          Ctx a = list(c, n.body);
          Ctx loop = join(c, a, n);
          if (err_) return c;
          if (!(loop == c)) {
            // The body runs again after itself: escape it from the joined context.
            Ctx again = list(loop, n.body);
            loop = join(loop, again, n);
          }
          Ctx b = list(c, n.elseBody);
          c = join(loop, b, n);
          break;
        }
      }
    }
    return c;
  }

  Ctx join(const Ctx& a, const Ctx& b, const Node& n) {
    if (err_ || a == b) return a;
    Ctx x = a, y = b;
    if (x.st == y.st && x.url != y.url && (x.st == St::URL || x.st == St::CSSURL ||
                                           x.st == St::CSSDqURL || x.st == St::CSSSqURL)) {
      x.url = y.url = URLPart::Unknown;
      if (x == y) return x;
    }
    if (x.st == St::JS && y.st == St::JS && x.js != y.js) {
      x.js = y.js = JSCtx::Unknown;
      if (x == y) return x;
    }
    const char* kw = n.kind == NodeKind::If ? "if" : n.kind == NodeKind::Range ? "range" : "with";
    fail(n.line, std::string("{{") + kw + "}} branches end in different contexts: " + describe(a) +
                     ", " + describe(b));
    return a;
  }
};

// ---- run-time escapers ----

const char hexU[] = "0123456789ABCDEF";
const char hexL[] = "0123456789abcdef";

// How one escaper treats every byte: kept, replaced by a text of at most 8 bytes (stored as one
// 8-byte copy), or left to the escaper's own code (bytes whose treatment depends on the bytes
// after them).
constexpr std::uint8_t kKeep = 0, kSpecial = 255;
struct Repl {
  std::uint8_t len[256]{};  // kKeep, kSpecial or the length of text[c]
  char text[256][8]{};
  size_t most = 1;          // output bytes per input byte at most, the special code's included
  void set(unsigned char c, std::string_view t) {
    len[c] = static_cast<std::uint8_t>(t.size());
    std::memcpy(text[c], t.data(), t.size());
    if (t.size() > most) most = t.size();
  }
  void pct(unsigned char c, const char* hex) {
    const char t[] = {'%', hex[c >> 4], hex[c & 15]};
    set(c, std::string_view(t, 3));
  }
  void u00(unsigned char c) {
    const char t[] = {'\\', 'u', '0', '0', hexL[c >> 4], hexL[c & 15]};
    set(c, std::string_view(t, 6));
  }
  // Room for the output of n input bytes, with the slack of one 16-byte store.
  size_t room(size_t n) const { return most * n + 16; }
};

// The first n (1 to 15) bytes of src to dst, in fixed-size moves.
inline void copyShort(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// The escaping loop that every table escaper shares, 16 bytes at a time: `mask` marks the
// bytes to look at (any superset of those that the table does not keep); a block without a
// mark is stored whole, else the runs between the marks are, and each marked byte is written
// as the table says. `special` writes a kSpecial byte and the ones after it that it takes:
// (w, p, n, i) -> new w, i moved on. Room at w: r.room(n).
template <class Special>
inline char* escapeOne(char* w, const char* p, size_t n, size_t& i, const Repl& r,
                       Special special) {
  unsigned char c = static_cast<unsigned char>(p[i]);
  std::uint8_t l = r.len[c];
  if (l == kKeep) {
    *w++ = static_cast<char>(c);
    i++;
  } else if (l == kSpecial) {
    w = special(w, p, n, i);
  } else {
    std::memcpy(w, r.text[c], 8);
    w += l;
    i++;
  }
  return w;
}

#ifdef __SSE2__
// The n (1 to 15) bytes at p in the low lanes, zero above, in word loads that stay inside
// them (x86 is little-endian: the first byte is the lowest).
inline __m128i loadShort(const char* p, size_t n) {
  std::uint64_t lo, hi = 0;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    if (n > 8) {
      std::memcpy(&hi, p + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | ((static_cast<std::uint64_t>(b) >> (8 * (8 - n))) << 32);
  } else {
    lo = static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << (8 * (n / 2)) |
         static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << (8 * (n - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The g (0 to 15) bytes at src to w, which has room for 16; src + g <= end.
inline char* copyRun(char* w, const char* src, size_t g, const char* end) {
  if (end - src >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
  } else if (g) {
    copyShort(w, src, g);
  }
  return w + g;
}

template <class Mask, class Special>
inline char* escapeRuns(char* w, const char* p, size_t n, const Repl& r, Mask mask,
                        Special special) {
  size_t i = 0;
  while (i < n) {
    size_t len = n - i < 16 ? n - i : 16;
    __m128i b;
    unsigned m;
    if (len == 16) {
      b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      m = mask(b);
    } else {
      b = loadShort(p + i, len);
      m = mask(b) & ((1u << len) - 1);
    }
    // The block, or the run before its first mark.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), b);
    if (!m) {
      w += len;
      i += len;
      continue;
    }
    size_t at = 0;  // of the block, written up to here
    for (;;) {
      size_t k = static_cast<size_t>(__builtin_ctz(m));
      w = at ? copyRun(w, p + i + at, k - at, p + n) : w + k;
      size_t j = i + k;
      w = escapeOne(w, p, n, j, r, special);
      at = j - i;
      if (at >= len) break;  // a special byte may take bytes of the next block
      m &= ~0u << at;
      if (!m) {
        w = copyRun(w, p + i + at, len - at, p + n);
        at = len;
        break;
      }
    }
    i += at;
  }
  return w;
}

inline __m128i eqB(__m128i b, char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); }
// Unsigned b <= c, lane by lane.
inline __m128i leU(__m128i b, char c) {
  return _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(c)), b);
}
inline unsigned lanes(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
inline __m128i alnumB(__m128i b) {
  __m128i digit = leU(_mm_sub_epi8(b, _mm_set1_epi8('0')), 9);
  __m128i alpha = leU(_mm_sub_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 25);
  return _mm_or_si128(digit, alpha);
}

// & < > " ' NUL
struct HTMLQuotedMask {
  unsigned operator()(__m128i b) const {
    __m128i a = _mm_or_si128(_mm_or_si128(eqB(b, '&'), eqB(b, '<')), eqB(b, '>'));
    __m128i q = _mm_or_si128(_mm_or_si128(eqB(b, '"'), eqB(b, '\'')), eqB(b, '\0'));
    return lanes(_mm_or_si128(a, q));
  }
};
// and = ` and every byte up to the blank
struct HTMLUnquotedMask {
  unsigned operator()(__m128i b) const {
    return HTMLQuotedMask()(b) |
           lanes(_mm_or_si128(_mm_or_si128(eqB(b, '='), eqB(b, '`')), leU(b, ' ')));
  }
};
// Every byte that a normalised URL does not keep as it is, "&" and "~" too: below "!" or at
// 0x80 and above (signed: below "!"), above "z", " % & ' < > \ ^ `.
struct URLMask {
  unsigned operator()(__m128i b) const {
    __m128i out = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8('!')),
                               _mm_cmpgt_epi8(b, _mm_set1_epi8('z')));
    __m128i b1 = _mm_or_si128(b, _mm_set1_epi8(1)), b2 = _mm_or_si128(b, _mm_set1_epi8(2));
    __m128i pairs = _mm_or_si128(_mm_or_si128(eqB(b1, '\''), eqB(b2, '>')), eqB(b2, '^'));
    __m128i one = _mm_or_si128(_mm_or_si128(eqB(b, '"'), eqB(b, '%')), eqB(b, '`'));
    return lanes(_mm_or_si128(out, _mm_or_si128(pairs, one)));
  }
};
struct NotAlnumMask {
  unsigned operator()(__m128i b) const { return ~lanes(alnumB(b)) & 0xFFFF; }
};
struct NotAlnumBlankMask {
  unsigned operator()(__m128i b) const {
    return ~lanes(_mm_or_si128(alnumB(b), eqB(b, ' '))) & 0xFFFF;
  }
};
#else
template <class Mask, class Special>
inline char* escapeRuns(char* w, const char* p, size_t n, const Repl& r, Mask, Special special) {
  size_t i = 0;
  while (i < n) w = escapeOne(w, p, n, i, r, special);
  return w;
}
struct HTMLQuotedMask {};
struct HTMLUnquotedMask {};
struct URLMask {};
struct NotAlnumMask {};
struct NotAlnumBlankMask {};
#endif

// For tables without special bytes.
inline char* noSpecial(char* w, const char*, size_t, size_t& i) {
  i++;
  return w;
}

// The replacement texts of element text and quoted attribute values; the unquoted table adds
// what ends or splits an unquoted attribute value.
struct HTMLRepl {
  Repl quoted, unquoted;
  HTMLRepl() {
    const std::pair<unsigned char, const char*> both[] = {
        {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"},
        {'\0', "\xEF\xBF\xBD"}};
    const std::pair<unsigned char, const char*> more[] = {
        {'=', "&#61;"}, {'`', "&#96;"}, {' ', "&#32;"}, {'\t', "&#9;"}, {'\n', "&#10;"},
        {'\f', "&#12;"}, {'\r', "&#13;"}};
    for (auto [c, t] : both) {
      quoted.set(c, t);
      unquoted.set(c, t);
    }
    for (auto [c, t] : more) unquoted.set(c, t);
  }
};
const HTMLRepl htmlRepl;

void htmlEscape(std::string_view s, Writer& out, bool unquoted) {
  const Repl& r = unquoted ? htmlRepl.unquoted : htmlRepl.quoted;
  char* w = out.Room(r.room(s.size()));
  if (unquoted) {
    w = escapeRuns(w, s.data(), s.size(), r, HTMLUnquotedMask(), noSpecial);
  } else {
    w = escapeRuns(w, s.data(), s.size(), r, HTMLQuotedMask(), noSpecial);
  }
  out.Advance(w);
}

bool isUnreserved(unsigned char c) {
  return isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isHex(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// URL normalising keeps unreserved and reserved bytes, and "%" where it starts an escape;
// the rest become %XX. In a quoted attribute "&" becomes "&amp;" as well. The query table
// keeps only unreserved bytes.
struct URLRepl {
  Repl norm, normAttr, query;
  URLRepl() {
    for (int i = 0; i < 256; i++) {
      unsigned char c = static_cast<unsigned char>(i);
      bool keep = isUnreserved(c) || std::strchr(":/?#[]@!$&()*+,;=", c) != nullptr;
      if (c == 0) keep = false;  // strchr finds the terminator
      if (!keep) {
        norm.pct(c, hexU);
        normAttr.pct(c, hexU);
      }
      if (!isUnreserved(c)) query.pct(c, hexU);
    }
    normAttr.set('&', "&amp;");
    const unsigned char pc = '%';
    norm.len[pc] = normAttr.len[pc] = kSpecial;
  }
};
const URLRepl urlRepl;

// "%": kept where an escape follows, else "%25".
inline char* urlPercent(char* w, const char* p, size_t n, size_t& i) {
  if (i + 2 < n && isHex(p[i + 1]) && isHex(p[i + 2])) {
    *w++ = '%';
  } else {
    std::memcpy(w, "%25", 3);
    w += 3;
  }
  i++;
  return w;
}

// Percent-encodes what may not stand in a URL; existing %XX escapes stay. With ampEntity the
// result is also escaped for a quoted attribute, where "&" is the only byte that needs it.
void urlNormalise(std::string_view s, Writer& out, bool ampEntity = false) {
  const Repl& r = ampEntity ? urlRepl.normAttr : urlRepl.norm;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, URLMask(), urlPercent));
}

void urlQueryEscape(std::string_view s, Writer& out) {
  const Repl& r = urlRepl.query;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumMask(), noSpecial));
}

// True when s has no scheme or one of http, https and mailto.
bool safeScheme(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && s[k] != ':' && s[k] != '/' && s[k] != '?' && s[k] != '#') k++;
  if (k == s.size() || s[k] != ':') return true;
  return (k == 4 && startsWithFold(s, 0, "http")) || (k == 5 && startsWithFold(s, 0, "https")) ||
         (k == 6 && startsWithFold(s, 0, "mailto"));
}

// Inside a JavaScript string, template literal or regular expression: letters, digits and the
// punctuation that means nothing to any of them stay, as do bytes of other characters but the
// line separators U+2028 and U+2029 (0xE2 starts them: looked at).
struct JSRepl {
  Repl str, tmpl, regexp;
  static void fill(Repl& r, bool tmpl, bool regexp) {
    for (int i = 0; i < 256; i++) {
      unsigned char c = static_cast<unsigned char>(i);
      if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) ||
          (c != 0 && std::strchr(" _-,:;!@#%~", c) != nullptr))
        continue;
      switch (c) {
        case '\\': r.set(c, "\\\\"); continue;
        case '\n': r.set(c, "\\n"); continue;
        case '\r': r.set(c, "\\r"); continue;
        case '\t': r.set(c, "\\t"); continue;
        case '/': r.set(c, "\\/"); continue;
        case '"': case '\'': case '`': case '<': case '>': case '&': case '=': r.u00(c); continue;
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
const JSRepl jsRepl;

// 0xE2: U+2028 and U+2029 as \u escapes, other characters as they are.
inline char* jsLineSep(char* w, const char* p, size_t n, size_t& i) {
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

void jsStrEscape(std::string_view s, Writer& out, bool tmpl, bool regexp) {
  const Repl& r = tmpl ? jsRepl.tmpl : regexp ? jsRepl.regexp : jsRepl.str;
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
const JSONRepl jsonRepl;
// The same text escaped for a quoted attribute, where only its quotes need it.
struct JSONAttrRepl {
  Repl r = jsonRepl.r;
  JSONAttrRepl() { r.set('"', "\\&#34;"); }
};
const JSONAttrRepl jsonAttrRepl;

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
      if (isAlpha(ch) || isDigit(ch) || c >= 0x80 ||
          (c != 0 && std::strchr(" -_.,#%", c) != nullptr))
        continue;
      char t[4];
      size_t k = 0;
      t[k++] = '\\';
      if (c >= 16) t[k++] = hexU[c >> 4];
      t[k++] = hexU[c & 15];
      t[k++] = ' ';
      str.set(c, std::string_view(t, k));
    }
    for (int i = 0; i < 256; i++) {
      char ch = static_cast<char>(i);
      safeValue[i] =
          isAlpha(ch) || isDigit(ch) || (i != 0 && std::strchr(" #%+,-._", i) != nullptr);
    }
    for (char c : std::string_view("ejvubiEJVUBI")) safeValue[static_cast<unsigned char>(c)] = 2;
  }
};
const CSSRepl cssRepl;

void cssStrEscape(std::string_view s, Writer& out) {
  const Repl& r = cssRepl.str;
  char* w = out.Room(r.room(s.size()));
  out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumBlankMask(), noSpecial));
}

// After URL escaping inside CSS url(): parentheses, quotes, "\" and blanks encoded too.
struct CSSURLRepl {
  Repl r;
  CSSURLRepl() {
    for (unsigned char c : {'(', ')', '\'', '"', '\\', ' ', '\t', '\n', '\r', '\f'}) r.pct(c, hexU);
  }
};
const CSSURLRepl cssURLRepl;

bool safeCSSValue(std::string_view s) {
  static constexpr std::string_view bad[] = {"expression", "javascript", "vbscript", "url",
                                             "behavior",   "binding",    "import"};
  for (size_t i = 0; i < s.size(); i++) {
    std::uint8_t t = cssRepl.safeValue[static_cast<unsigned char>(s[i])];
    if (t == 0) return false;
    if (t == 1) continue;
    char c = lower(s[i]);
    for (std::string_view b : bad)
      if (c == b[0] && startsWithFold(s, i, b)) return false;
  }
  return true;
}

bool safeAttrName(std::string_view prefix, std::string_view s) {
  if (s.empty() && prefix.empty()) return false;
  for (char ch : s)
    if (!(isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '_')) return false;
  std::string full(prefix);
  full += s;
  return attrKind(full) == AttrK::Plain;
}

void srcsetEscape(std::string_view s, bool trusted, Writer& out, bool ampEntity = false) {
  bool first = true;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string_view cand = s.substr(start, comma == std::string_view::npos ? s.size() - start
                                                                            : comma - start);
    start = comma == std::string_view::npos ? s.size() + 1 : comma + 1;
    while (!cand.empty() && isSpace(cand.front())) cand.remove_prefix(1);
    while (!cand.empty() && isSpace(cand.back())) cand.remove_suffix(1);
    if (cand.empty()) continue;
    size_t sp = 0;
    while (sp < cand.size() && !isSpace(cand[sp])) sp++;
    std::string_view url = cand.substr(0, sp), desc = cand.substr(sp);
    while (!desc.empty() && isSpace(desc.front())) desc.remove_prefix(1);
    bool ok = trusted || safeScheme(url);
    if (ok && !desc.empty()) {
      // A width ("480w") or a density ("1.5x").
      size_t k = 0;
      while (k < desc.size() && (isDigit(desc[k]) || desc[k] == '.')) k++;
      ok = k > 0 && k + 1 == desc.size() && (desc[k] == 'w' || desc[k] == 'x');
    }
    if (!first) out.Append(", ", 2);
    first = false;
    if (!ok) {
      out.Append("#ZgotmplZ");
      continue;
    }
    urlNormalise(url, out, ampEntity);
    if (!desc.empty()) {
      out.Put(' ');
      out.Append(desc);
    }
  }
}

// A JavaScript value in code: blanks keep the literal from fusing with the code around it
// ("x-{{.}}" with -1).
void jsText(std::string_view s, Writer& out) {
  char* w = out.Room(JSONStringRoom(s.size()) + 2);
  *w++ = ' ';
  w = JSONStringAt(w, s);
  *w++ = ' ';
  out.Advance(w);
}

// jsText, then escaped for a quoted attribute.
void jsTextAttr(std::string_view s, Writer& out) {
  const Repl& r = jsonAttrRepl.r;
  char* w = out.Room(r.room(s.size()) + 12);
  std::memcpy(w, " &#34;", 6);
  w = escapeRuns(w + 6, s.data(), s.size(), r, NotAlnumBlankMask(), jsLineSep);
  std::memcpy(w, "&#34; ", 6);
  out.Advance(w + 6);
}

void jsValue(const Value& v, Writer& out, bool attr) {
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::HTML:
    case Value::Kind::URL:
      if (attr) jsTextAttr(v.AsText(), out);
      else jsText(v.AsText(), out);
      return;
    default: {
      std::string text;
      text += ' ';
      v.JSONTo(text);
      text += ' ';
      if (attr) htmlEscape(text, out, false);
      else out.Append(text);
    }
  }
}

// One escaping step over text. `kind` is the kind of the value the text came from: the trusted
// kinds matter to the first step only; later steps see the previous step's text. A template on
// the step, so that the executor can call one step's code without the choice among them.
template <Esc E>
void step(const std::string& prefix, Value::Kind kind, std::string_view s, Writer& out) {
  if constexpr (E == Esc::HTMLText) {
    if (kind == Value::Kind::HTML) out.Append(s);
    else htmlEscape(s, out, false);
  } else if constexpr (E == Esc::HTML) {
    htmlEscape(s, out, false);
  } else if constexpr (E == Esc::AttrUnquoted) {
    htmlEscape(s, out, true);
  } else if constexpr (E == Esc::AttrName) {
    if (safeAttrName(prefix, s)) out.Append(s);
    else out.Append("ZgotmplZ");
  } else if constexpr (E == Esc::URLFilter) {
    if (kind == Value::Kind::URL || safeScheme(s)) out.Append(s);
    else out.Append("#ZgotmplZ");
  } else if constexpr (E == Esc::URLNorm) {
    urlNormalise(s, out);
  } else if constexpr (E == Esc::URLNormAttr) {
    urlNormalise(s, out, true);
  } else if constexpr (E == Esc::URLAttr) {
    if (kind == Value::Kind::URL || safeScheme(s)) urlNormalise(s, out, true);
    else out.Append("#ZgotmplZ");
  } else if constexpr (E == Esc::URLQuery) {
    urlQueryEscape(s, out);
  } else if constexpr (E == Esc::CSSURL) {
    const Repl& r = cssURLRepl.r;
    char* w = out.Room(r.room(s.size()));
    out.Advance(escapeRuns(w, s.data(), s.size(), r, NotAlnumMask(), noSpecial));
  } else if constexpr (E == Esc::Srcset) {
    srcsetEscape(s, kind == Value::Kind::URL, out);
  } else if constexpr (E == Esc::SrcsetAttr) {
    srcsetEscape(s, kind == Value::Kind::URL, out, true);
  } else if constexpr (E == Esc::JSVal) {
    jsText(s, out);
  } else if constexpr (E == Esc::JSValAttr) {
    jsTextAttr(s, out);
  } else if constexpr (E == Esc::JSStr) {
    jsStrEscape(s, out, false, false);
  } else if constexpr (E == Esc::JSTmpl) {
    jsStrEscape(s, out, true, false);
  } else if constexpr (E == Esc::JSRegexp) {
    if (s.empty()) out.Append("(?:)");  // "//" would start a comment
    else jsStrEscape(s, out, false, true);
  } else if constexpr (E == Esc::CSSVal) {
    if (safeCSSValue(s)) out.Append(s);
    else out.Append("ZgotmplZ");
  } else if constexpr (E == Esc::CSSStr) {
    cssStrEscape(s, out);
  } else {
    static_assert(E == Esc::Drop);
  }
}

void textStep(Esc e, const std::string& prefix, Value::Kind kind, std::string_view s,
              Writer& out) {
  switch (e) {
    case Esc::HTMLText: step<Esc::HTMLText>(prefix, kind, s, out); return;
    case Esc::HTML: step<Esc::HTML>(prefix, kind, s, out); return;
    case Esc::AttrUnquoted: step<Esc::AttrUnquoted>(prefix, kind, s, out); return;
    case Esc::AttrName: step<Esc::AttrName>(prefix, kind, s, out); return;
    case Esc::URLFilter: step<Esc::URLFilter>(prefix, kind, s, out); return;
    case Esc::URLNorm: step<Esc::URLNorm>(prefix, kind, s, out); return;
    case Esc::URLNormAttr: step<Esc::URLNormAttr>(prefix, kind, s, out); return;
    case Esc::URLAttr: step<Esc::URLAttr>(prefix, kind, s, out); return;
    case Esc::URLQuery: step<Esc::URLQuery>(prefix, kind, s, out); return;
    case Esc::CSSURL: step<Esc::CSSURL>(prefix, kind, s, out); return;
    case Esc::Srcset: step<Esc::Srcset>(prefix, kind, s, out); return;
    case Esc::SrcsetAttr: step<Esc::SrcsetAttr>(prefix, kind, s, out); return;
    case Esc::JSVal: step<Esc::JSVal>(prefix, kind, s, out); return;
    case Esc::JSValAttr: step<Esc::JSValAttr>(prefix, kind, s, out); return;
    case Esc::JSStr: step<Esc::JSStr>(prefix, kind, s, out); return;
    case Esc::JSTmpl: step<Esc::JSTmpl>(prefix, kind, s, out); return;
    case Esc::JSRegexp: step<Esc::JSRegexp>(prefix, kind, s, out); return;
    case Esc::CSSVal: step<Esc::CSSVal>(prefix, kind, s, out); return;
    case Esc::CSSStr: step<Esc::CSSStr>(prefix, kind, s, out); return;
    case Esc::Drop: return;
  }
}

// A one-step chain on a text value, for TextEscaperOf.
const std::string noPrefix;
template <Esc E>
void textOnly(std::string_view s, Writer& out) {
  step<E>(noPrefix, Value::Kind::Text, s, out);
}

void valueStep(Esc e, const std::string& prefix, const Value& v, Writer& out) {
  if (e == Esc::Drop) return;
  if (e == Esc::JSVal || e == Esc::JSValAttr) {
    jsValue(v, out, e == Esc::JSValAttr);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::HTML:
    case Value::Kind::URL: textStep(e, prefix, v.kind(), v.AsText(), out); return;
    default: {
      std::string printed;
      v.PrintTo(printed);
      textStep(e, prefix, v.kind(), printed, out);
    }
  }
}

}  // namespace

char* JSONStringAt(char* w, std::string_view s) {
  *w++ = '"';
  w = escapeRuns(w, s.data(), s.size(), jsonRepl.r, NotAlnumBlankMask(), jsLineSep);
  *w++ = '"';
  return w;
}

utils::Error EscapeTree(Tmpl& t) { return Escaper(t).Run(); }

TextEscaper TextEscaperOf(const Escapers& esc) {
  if (esc.n != 1) return nullptr;
  switch (esc.step[0]) {
    case Esc::HTMLText: return textOnly<Esc::HTMLText>;
    case Esc::HTML: return textOnly<Esc::HTML>;
    case Esc::AttrUnquoted: return textOnly<Esc::AttrUnquoted>;
    case Esc::AttrName: return nullptr;  // needs the name's prefix
    case Esc::URLFilter: return textOnly<Esc::URLFilter>;
    case Esc::URLNorm: return textOnly<Esc::URLNorm>;
    case Esc::URLNormAttr: return textOnly<Esc::URLNormAttr>;
    case Esc::URLAttr: return textOnly<Esc::URLAttr>;
    case Esc::URLQuery: return textOnly<Esc::URLQuery>;
    case Esc::CSSURL: return textOnly<Esc::CSSURL>;
    case Esc::Srcset: return textOnly<Esc::Srcset>;
    case Esc::SrcsetAttr: return textOnly<Esc::SrcsetAttr>;
    case Esc::JSVal: return textOnly<Esc::JSVal>;
    case Esc::JSValAttr: return textOnly<Esc::JSValAttr>;
    case Esc::JSStr: return textOnly<Esc::JSStr>;
    case Esc::JSTmpl: return textOnly<Esc::JSTmpl>;
    case Esc::JSRegexp: return textOnly<Esc::JSRegexp>;
    case Esc::CSSVal: return textOnly<Esc::CSSVal>;
    case Esc::CSSStr: return textOnly<Esc::CSSStr>;
    case Esc::Drop: return nullptr;
  }
  return nullptr;
}

void ApplyEscapers(const Escapers& esc, const Value& v, Writer& out) {
  if (esc.n == 1) {
    valueStep(esc.step[0], esc.namePrefix, v, out);
    return;
  }
  if (esc.n == 0) {
    std::string printed;
    v.PrintTo(printed);
    out.Append(printed);
    return;
  }
  // Intermediate texts live in per-thread buffers that keep their capacity between calls.
  thread_local std::string bufA, bufB;
  std::string* src = &bufA;
  src->clear();
  {
    Writer w(*src);
    valueStep(esc.step[0], esc.namePrefix, v, w);
  }
  for (int k = 1; k < esc.n; k++) {
    if (k == esc.n - 1) {
      textStep(esc.step[k], esc.namePrefix, Value::Kind::Text, *src, out);
    } else {
      std::string* dst = src == &bufA ? &bufB : &bufA;
      dst->clear();
      Writer w(*dst);
      textStep(esc.step[k], esc.namePrefix, Value::Kind::Text, *src, w);
      src = dst;
    }
  }
}

void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out) {
  Writer w(out);
  ApplyEscapers(esc, v, w);
}

}  // namespace render
