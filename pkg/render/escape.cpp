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

// Replacement texts by byte: index into htmlRepl, 0 for a byte that stays. The unquoted table
// adds what ends or splits an unquoted attribute value.
struct HTMLTables {
  std::uint8_t quoted[256]{}, unquoted[256]{};
  HTMLTables() {
    const std::pair<unsigned char, std::uint8_t> both[] = {
        {'&', 1}, {'<', 2}, {'>', 3}, {'"', 4}, {'\'', 5}, {'\0', 6}};
    const std::pair<unsigned char, std::uint8_t> more[] = {
        {'=', 7}, {'`', 8}, {' ', 9}, {'\t', 10}, {'\n', 11}, {'\f', 12}, {'\r', 13}};
    for (auto [c, r] : both) quoted[c] = unquoted[c] = r;
    for (auto [c, r] : more) unquoted[c] = r;
  }
};
const HTMLTables htmlTables;
const std::string_view htmlRepl[] = {"",      "&amp;", "&lt;",  "&gt;",  "&#34;", "&#39;", "\xEF\xBF\xBD",
                                     "&#61;", "&#96;", "&#32;", "&#9;",  "&#10;", "&#12;", "&#13;"};

// The first byte at or after i that the quoted-attribute table replaces, 16 bytes a step.
size_t skipPlain(const char* p, size_t i, size_t n) {
#ifdef __SSE2__
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'),
                dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\''), nul = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, amp), _mm_cmpeq_epi8(b, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(b, gt), _mm_cmpeq_epi8(b, dq))),
        _mm_or_si128(_mm_cmpeq_epi8(b, sq), _mm_cmpeq_epi8(b, nul)));
    int mask = _mm_movemask_epi8(hit);
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  if (i < n && n >= 16) {
    // The last bytes: one load that ends at the end, with the bytes before i masked off.
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, amp), _mm_cmpeq_epi8(b, lt)),
                     _mm_or_si128(_mm_cmpeq_epi8(b, gt), _mm_cmpeq_epi8(b, dq))),
        _mm_or_si128(_mm_cmpeq_epi8(b, sq), _mm_cmpeq_epi8(b, nul)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    mask &= ~((1u << (16 - (n - i))) - 1);
    return mask ? n - 16 + static_cast<size_t>(__builtin_ctz(mask)) : n;
  }
  for (; i < n; i++)
    if (htmlTables.quoted[static_cast<unsigned char>(p[i])]) return i;
  return n;
#else
  for (; i < n; i++)
    if (htmlTables.quoted[static_cast<unsigned char>(p[i])]) return i;
  return n;
#endif
}

void htmlEscape(std::string_view s, std::string& out, bool unquoted) {
  const std::uint8_t* table = unquoted ? htmlTables.unquoted : htmlTables.quoted;
  const char* p = s.data();
  size_t run = 0, n = s.size();
  if (!unquoted) {
    // Text and quoted values: most have nothing to replace.
    size_t i = skipPlain(p, 0, n);
    if (i == n) {
      out.append(p, n);
      return;
    }
    // Else write in place: room for the worst case (5 bytes a byte) and 8 of slack, since
    // every replacement is stored as one 8-byte copy.
    static const char repl8[][8] = {"",      "&amp;", "&lt;",  "&gt;",  "&#34;", "&#39;",
                                    "\xEF\xBF\xBD"};
    static const std::uint8_t replLen[] = {0, 5, 4, 4, 5, 5, 3};
    size_t old = out.size();
    out.resize(old + i + (n - i) * 5 + 8);
    char* base = out.data();
    char* w = base + old;
    std::memcpy(w, p, i);
    w += i;
    while (i < n) {
      std::uint8_t r = table[static_cast<unsigned char>(p[i])];
      std::memcpy(w, repl8[r], 8);
      w += replLen[r];
      size_t j = skipPlain(p, ++i, n);
      std::memcpy(w, p + i, j - i);
      w += j - i;
      i = j;
    }
    out.resize(static_cast<size_t>(w - base));
    return;
  }
  for (size_t i = 0; i < n; i++) {
    std::uint8_t r = table[static_cast<unsigned char>(p[i])];
    if (r) {
      out.append(p + run, i - run);
      out.append(htmlRepl[r]);
      run = i + 1;
    }
  }
  out.append(p + run, n - run);
}

bool isUnreserved(unsigned char c) {
  return isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isHex(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// "%XX" for c at w, for the escapers that write in place; returns the end.
char* pctAt(char* w, unsigned char c) {
  w[0] = '%';
  w[1] = hexU[c >> 4];
  w[2] = hexU[c & 15];
  return w + 3;
}


// Bytes that stand unencoded in a normalised URL: unreserved and reserved ones.
struct URLTable {
  bool keep[256]{};
  bool keepInAttr[256]{};  // keep, but "&", which a quoted attribute needs as "&amp;"
  URLTable() {
    for (int c = 0; c < 256; c++) keep[c] = isUnreserved(static_cast<unsigned char>(c));
    for (const char* r = ":/?#[]@!$&()*+,;="; *r; r++) keep[static_cast<unsigned char>(*r)] = true;
    for (int c = 0; c < 256; c++) keepInAttr[c] = keep[c] && c != '&';
  }
};
const URLTable urlTable;

// Percent-encodes what may not stand in a URL; existing %XX escapes stay. With ampEntity the
// result is also escaped for a quoted attribute, where "&" is the only byte that needs it.
void urlNormalise(std::string_view s, std::string& out, bool ampEntity = false) {
  const char* p = s.data();
  size_t n = s.size();
  // Written in place into room for the worst case: 5 bytes a byte ("&amp;"), 3 for "%XX".
  size_t old = out.size();
  out.resize(old + n * 5);
  char* base = out.data();
  char* w = base + old;
  const bool* keep = ampEntity ? urlTable.keepInAttr : urlTable.keep;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (keep[c] || (c == '%' && i + 2 < n && isHex(p[i + 1]) && isHex(p[i + 2]))) {
      *w++ = static_cast<char>(c);
    } else if (c == '&') {
      std::memcpy(w, "&amp;", 5);
      w += 5;
    } else {
      w = pctAt(w, c);
    }
  }
  out.resize(static_cast<size_t>(w - base));
}

void urlQueryEscape(std::string_view s, std::string& out) {
  // In place into room for the worst case, 3 bytes a byte.
  size_t old = out.size();
  out.resize(old + s.size() * 3);
  char* base = out.data();
  char* w = base + old;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) {
      *w++ = ch;
    } else {
      w = pctAt(w, c);
    }
  }
  out.resize(static_cast<size_t>(w - base));
}

// True when s has no scheme or one of http, https and mailto.
bool safeScheme(std::string_view s) {
  size_t k = 0;
  while (k < s.size() && s[k] != ':' && s[k] != '/' && s[k] != '?' && s[k] != '#') k++;
  if (k == s.size() || s[k] != ':') return true;
  return (k == 4 && startsWithFold(s, 0, "http")) || (k == 5 && startsWithFold(s, 0, "https")) ||
         (k == 6 && startsWithFold(s, 0, "mailto"));
}

const char hexL[] = "0123456789abcdef";

// Bytes that jsStrEscape copies as they are in every form of string (letters, digits and the
// punctuation that means nothing to any of them).
struct JSPlain {
  bool keep[256]{};
  JSPlain() {
    for (int c = 0; c < 256; c++)
      keep[c] = isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c));
    for (const char* r = " _-,:;!@#%~"; *r; r++) keep[static_cast<unsigned char>(*r)] = true;
  }
};
const JSPlain jsPlain;

void jsStrEscape(std::string_view s, std::string& out, bool tmpl, bool regexp) {
  for (size_t i = 0; i < s.size(); i++) {
    // Runs of plain bytes in one append.
    size_t j = i;
    while (j < s.size() && jsPlain.keep[static_cast<unsigned char>(s[j])]) j++;
    if (j > i) {
      out.append(s.data() + i, j - i);
      i = j;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '/': out += "\\/"; continue;
      case '"': case '\'': case '`': case '<': case '>': case '&': case '=':
        out += "\\u00";
        out += hexL[c >> 4];
        out += hexL[c & 15];
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f || ((tmpl || regexp) && (c == '$' || c == '{' || c == '}'))) {
      out += "\\u00";
      out += hexL[c >> 4];
      out += hexL[c & 15];
      continue;
    }
    if (regexp && std::strchr(".*+?^|()[]", c) != nullptr) {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
}

void cssStrEscape(std::string_view s, std::string& out) {
  // In place into room for the worst case, "\\XX " for a byte.
  size_t old = out.size();
  out.resize(old + s.size() * 4);
  char* base = out.data();
  char* w = base + old;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) || c >= 0x80 ||
        (c != 0 && std::strchr(" -_.,#%", c) != nullptr)) {
      *w++ = ch;
      continue;
    }
    *w++ = '\\';
    if (c >= 16) *w++ = hexU[c >> 4];
    *w++ = hexU[c & 15];
    *w++ = ' ';
  }
  out.resize(static_cast<size_t>(w - base));
}

bool safeCSSValue(std::string_view s) {
  for (char ch : s) {
    if (!(isAlpha(ch) || isDigit(ch) || std::strchr(" #%+,-._", ch) != nullptr) || ch == 0)
      return false;
  }
  static constexpr std::string_view bad[] = {"expression", "javascript", "vbscript", "url",
                                             "behavior",   "binding",    "import"};
  for (size_t i = 0; i < s.size(); i++) {
    char c = lower(s[i]);
    if (c != 'e' && c != 'j' && c != 'v' && c != 'u' && c != 'b' && c != 'i') continue;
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

void srcsetEscape(std::string_view s, bool trusted, std::string& out) {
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
    if (!first) out += ", ";
    first = false;
    if (!ok) {
      out += "#ZgotmplZ";
      continue;
    }
    urlNormalise(url, out);
    if (!desc.empty()) {
      out += ' ';
      out += desc;
    }
  }
}

// One escaping step over text. `kind` is the kind of the value the text came from: the trusted
// kinds matter to the first step only; later steps see the previous step's text.
void textStep(Esc e, const std::string& prefix, Value::Kind kind, std::string_view s,
              std::string& out) {
  switch (e) {
    case Esc::HTMLText:
      if (kind == Value::Kind::HTML) out += s;
      else htmlEscape(s, out, false);
      return;
    case Esc::HTML: htmlEscape(s, out, false); return;
    case Esc::AttrUnquoted: htmlEscape(s, out, true); return;
    case Esc::AttrName:
      if (safeAttrName(prefix, s)) out += s;
      else out += "ZgotmplZ";
      return;
    case Esc::URLFilter:
      if (kind == Value::Kind::URL || safeScheme(s)) out += s;
      else out += "#ZgotmplZ";
      return;
    case Esc::URLNorm: urlNormalise(s, out); return;
    case Esc::URLNormAttr: urlNormalise(s, out, true); return;
    case Esc::URLAttr:
      if (kind == Value::Kind::URL || safeScheme(s)) urlNormalise(s, out, true);
      else out += "#ZgotmplZ";
      return;
    case Esc::URLQuery: urlQueryEscape(s, out); return;
    case Esc::CSSURL: {
      size_t old = out.size();
      out.resize(old + s.size() * 3);
      char* base = out.data();
      char* w = base + old;
      for (char ch : s) {
        if (ch == '(' || ch == ')' || ch == '\'' || ch == '"' || ch == '\\' || isSpace(ch)) {
          unsigned char c = static_cast<unsigned char>(ch);
          w = pctAt(w, c);
        } else {
          *w++ = ch;
        }
      }
      out.resize(static_cast<size_t>(w - base));
      return;
    }
    case Esc::Srcset: srcsetEscape(s, kind == Value::Kind::URL, out); return;
    case Esc::JSVal: {
      // Blanks keep the literal from fusing with the code around it ("x-{{.}}" with -1).
      out += ' ';
      Value(s).JSONTo(out);
      out += ' ';
      return;
    }
    case Esc::JSStr: jsStrEscape(s, out, false, false); return;
    case Esc::JSTmpl: jsStrEscape(s, out, true, false); return;
    case Esc::JSRegexp:
      if (s.empty()) out += "(?:)";  // "//" would start a comment
      else jsStrEscape(s, out, false, true);
      return;
    case Esc::CSSVal:
      if (safeCSSValue(s)) out += s;
      else out += "ZgotmplZ";
      return;
    case Esc::CSSStr: cssStrEscape(s, out); return;
    case Esc::Drop: return;
  }
}

void valueStep(Esc e, const std::string& prefix, const Value& v, std::string& out) {
  if (e == Esc::Drop) return;
  if (e == Esc::JSVal) {
    out += ' ';
    v.JSONTo(out);
    out += ' ';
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

utils::Error EscapeTree(Tmpl& t) { return Escaper(t).Run(); }

void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out) {
  if (esc.n == 0) {
    v.PrintTo(out);
    return;
  }
  if (esc.n == 1) {
    if (v.kind() == Value::Kind::Text) {
      // Element text and quoted attributes with text values: most actions of most pages.
      if (esc.step[0] == Esc::HTMLText || esc.step[0] == Esc::HTML) htmlEscape(v.AsText(), out, false);
      else if (esc.step[0] != Esc::JSVal) textStep(esc.step[0], esc.namePrefix, v.kind(), v.AsText(), out);
      else valueStep(esc.step[0], esc.namePrefix, v, out);
      return;
    }
    valueStep(esc.step[0], esc.namePrefix, v, out);
    return;
  }
  // Intermediate texts live in per-thread buffers that keep their capacity between calls.
  thread_local std::string bufA, bufB;
  std::string* src = &bufA;
  src->clear();
  valueStep(esc.step[0], esc.namePrefix, v, *src);
  for (int k = 1; k < esc.n; k++) {
    if (k == esc.n - 1) {
      textStep(esc.step[k], esc.namePrefix, Value::Kind::Text, *src, out);
    } else {
      std::string* dst = src == &bufA ? &bufB : &bufA;
      dst->clear();
      textStep(esc.step[k], esc.namePrefix, Value::Kind::Text, *src, *dst);
      src = dst;
    }
  }
}

}  // namespace render
