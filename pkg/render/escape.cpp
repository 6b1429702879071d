// Contextual escaping. At parse time the escaper follows the markup of the template's text
// through a small model of the HTML, JavaScript and CSS tokenizers and gives every action the
// escaping chain for the place its output lands. At run time ApplyEscapers runs that chain.
#include <cstring>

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
  // Returns the bytes consumed (all of s unless the state changed to one handled outside).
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
            c.st = St::HTMLCmt;
            i = lt + 4;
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

void htmlEscape(std::string_view s, std::string& out, bool unquoted) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const char* rep = nullptr;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      case '\0': rep = "\xEF\xBF\xBD"; break;
      case '=': if (unquoted) rep = "&#61;"; break;
      case '`': if (unquoted) rep = "&#96;"; break;
      case ' ': if (unquoted) rep = "&#32;"; break;
      case '\t': if (unquoted) rep = "&#9;"; break;
      case '\n': if (unquoted) rep = "&#10;"; break;
      case '\f': if (unquoted) rep = "&#12;"; break;
      case '\r': if (unquoted) rep = "&#13;"; break;
      default: break;
    }
    if (rep) {
      out.append(s.data() + run, i - run);
      out += rep;
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

bool isUnreserved(unsigned char c) {
  return isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isHex(char c) { return isDigit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

void pct(std::string& out, unsigned char c) {
  out += '%';
  out += hexU[c >> 4];
  out += hexU[c & 15];
}

// Percent-encodes what may not stand in a URL; existing %XX escapes stay.
void urlNormalise(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (isUnreserved(c) || std::strchr(":/?#[]@!$&()*+,;=", c) != nullptr) {
      if (c == 0) pct(out, c);
      else out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < s.size() + 0 && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += '%';
    } else {
      pct(out, c);
    }
  }
}

void urlQueryEscape(std::string_view s, std::string& out) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isUnreserved(c)) out += ch;
    else pct(out, c);
  }
}

// True when s has no scheme or one of http, https and mailto.
bool safeScheme(std::string_view s) {
  size_t k = s.find_first_of(":/?#");
  if (k == std::string_view::npos || s[k] != ':') return true;
  std::string scheme = lowerCopy(s.substr(0, k));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

const char hexL[] = "0123456789abcdef";

void jsStrEscape(std::string_view s, std::string& out, bool tmpl, bool regexp) {
  for (size_t i = 0; i < s.size(); i++) {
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
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (isAlpha(ch) || isDigit(ch) || c >= 0x80 || std::strchr(" -_.,#%", c) != nullptr) {
      if (c != 0) {
        out += ch;
        continue;
      }
    }
    out += '\\';
    if (c >= 16) out += hexU[c >> 4];
    out += hexU[c & 15];
    out += ' ';
  }
}

bool safeCSSValue(std::string_view s) {
  for (char ch : s) {
    if (!(isAlpha(ch) || isDigit(ch) || std::strchr(" #%+,-._", ch) != nullptr) || ch == 0)
      return false;
  }
  std::string l = lowerCopy(s);
  for (const char* bad : {"expression", "javascript", "vbscript", "url", "behavior", "binding",
                          "import"})
    if (l.find(bad) != std::string::npos) return false;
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

// Text of a value for the escapers; no copy for the text kinds.
std::string_view textOf(const Value& v, std::string& scratch) {
  switch (v.kind()) {
    case Value::Kind::Text:
    case Value::Kind::HTML:
    case Value::Kind::URL: return v.AsText();
    default: v.PrintTo(scratch); return scratch;
  }
}

void first(Esc e, const std::string& prefix, const Value& v, std::string& out) {
  std::string scratch;
  switch (e) {
    case Esc::HTMLText:
      if (v.kind() == Value::Kind::HTML) out += v.AsText();
      else htmlEscape(textOf(v, scratch), out, false);
      return;
    case Esc::HTML: htmlEscape(textOf(v, scratch), out, false); return;
    case Esc::AttrUnquoted: htmlEscape(textOf(v, scratch), out, true); return;
    case Esc::AttrName: {
      std::string_view s = textOf(v, scratch);
      if (safeAttrName(prefix, s)) out += s;
      else out += "ZgotmplZ";
      return;
    }
    case Esc::URLFilter: {
      std::string_view s = textOf(v, scratch);
      if (v.kind() == Value::Kind::URL || safeScheme(s)) out += s;
      else out += "#ZgotmplZ";
      return;
    }
    case Esc::URLNorm: urlNormalise(textOf(v, scratch), out); return;
    case Esc::URLQuery: urlQueryEscape(textOf(v, scratch), out); return;
    case Esc::CSSURL:
      for (char ch : textOf(v, scratch)) {
        if (ch == '(' || ch == ')' || ch == '\'' || ch == '"' || ch == '\\' || isSpace(ch))
          pct(out, static_cast<unsigned char>(ch));
        else out += ch;
      }
      return;
    case Esc::Srcset: srcsetEscape(textOf(v, scratch), v.kind() == Value::Kind::URL, out); return;
    case Esc::JSVal:
      // Blanks keep the literal from fusing with the code around it ("x-{{.}}" with -1).
      out += ' ';
      v.JSONTo(out);
      out += ' ';
      return;
    case Esc::JSStr: jsStrEscape(textOf(v, scratch), out, false, false); return;
    case Esc::JSTmpl: jsStrEscape(textOf(v, scratch), out, true, false); return;
    case Esc::JSRegexp: {
      std::string_view s = textOf(v, scratch);
      if (s.empty()) out += "(?:)";  // "//" would start a comment
      else jsStrEscape(s, out, false, true);
      return;
    }
    case Esc::CSSVal: {
      std::string_view s = textOf(v, scratch);
      if (safeCSSValue(s)) out += s;
      else out += "ZgotmplZ";
      return;
    }
    case Esc::CSSStr: cssStrEscape(textOf(v, scratch), out); return;
    case Esc::Drop: return;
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
    first(esc.step[0], esc.namePrefix, v, out);
    return;
  }
  std::string a;
  first(esc.step[0], esc.namePrefix, v, a);
  for (int k = 1; k < esc.n; k++) {
    std::string b;
    first(esc.step[k], esc.namePrefix, Value(std::move(a)), b);
    a = std::move(b);
  }
  out += a;
}

}  // namespace render
