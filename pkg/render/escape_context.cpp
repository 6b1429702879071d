/*
 * Supplies three helpers over the escaping context: one words a context for error messages, one
 * sorts an attribute by name into the kind of value it holds, and one merges the contexts in which
 * two branches end. They keep no mutable state and need no call order. The attribute sorting is
 * also used at run time, where a dynamic attribute name is accepted only if it comes out as plain.
 */
#include "render/escape_context.h"

namespace render {

const char* ElemName(Elem e) {
  switch (e) {
    case Elem::Script: return "script";
    case Elem::Style: return "style";
    case Elem::Textarea: return "textarea";
    case Elem::Title: return "title";
    case Elem::Xmp: return "xmp";
    case Elem::Iframe: return "iframe";
    case Elem::Noembed: return "noembed";
    case Elem::Noframes: return "noframes";
    // None lands here, so a caller that puts the name between angle brackets has to test for it
    // first.
    default: return "";
  }
}

std::string DescribeContext(const Ctx& c) {
  // Indexed by the numeric value of St, so a new state needs its text at the same position here.
  static const char* names[] = {"text",
                                "RCDATA",
                                "tag",
                                "attribute name",
                                "after attribute name",
                                "before attribute value",
                                "attribute value",
                                "URL",
                                "srcset",
                                "JavaScript",
                                "JavaScript double-quoted string",
                                "JavaScript single-quoted string",
                                "JavaScript template literal",
                                "JavaScript regular expression",
                                "JavaScript line comment",
                                "JavaScript block comment",
                                "CSS",
                                "CSS double-quoted string",
                                "CSS single-quoted string",
                                "CSS double-quoted URL",
                                "CSS single-quoted URL",
                                "CSS URL",
                                "CSS comment",
                                "HTML comment"};
  // Catches a missing or extra entry, but not two entries in the wrong order.
  static_assert(std::size(names) == static_cast<size_t>(St::Count));
  std::string s = names[static_cast<int>(c.st)];
  if (c.delim == Delim::DQ) s += ", double-quoted attribute";
  if (c.delim == Delim::SQ) s += ", single-quoted attribute";
  if (c.delim == Delim::Space) s += ", unquoted attribute";
  // From here on, default field values add nothing: URLPart::None, JSCtx::Regexp and Elem::None
  // stay silent.
  if (c.url == URLPart::PreQuery) s += ", URL path";
  if (c.url == URLPart::Query) s += ", URL query";
  if (c.url == URLPart::Unknown) s += ", ambiguous URL part";
  if (c.js == JSCtx::DivOp) s += ", after a JavaScript value";
  if (c.js == JSCtx::Unknown) s += ", ambiguous JavaScript slash";
  if (c.el != Elem::None) s += std::string(", in <") + ElemName(c.el) + ">";
  if (c.tmplExpr) s += ", in ${}";
  return "{" + s + "}";
}

AttrK AttrKind(std::string_view raw) {
  // Comparisons below are against lower-case literals, so "OnClick" has to become "onclick" first.
  std::string n = utils::LowerCopy(raw);
  // Drops a namespace prefix up to the last colon: "xlink:href" is judged as "href", a URL.
  if (size_t colon = n.rfind(':'); colon != std::string::npos) n = n.substr(colon + 1);
  // data-x is treated as x: scripts commonly read such values as URLs or code.
  if (n.compare(0, 5, "data-") == 0) n = n.substr(5);
  // The order of tests matters: a name starting with "on" is Script even if it also contains
  // "url".
  if (n.compare(0, 2, "on") == 0) return AttrK::Script;
  if (n == "style") return AttrK::Style;
  if (n == "srcset" || n == "imagesrcset") return AttrK::Srcset;
  static const char* urlAttrs[] = {"href",    "src",     "action",     "formaction", "cite",
                                   "poster",  "data",    "background", "codebase",   "longdesc",
                                   "usemap",  "icon",    "manifest",   "ping",       "profile",
                                   "classid", "archive", "dynsrc",     "lowsrc",     "xmlns"};
  for (const char* u : urlAttrs)
    if (n == u) return AttrK::URL;
  // A substring match for names outside the list: "data-image-url" has become "image-url" and
  // counts as a URL.
  if (n.find("url") != std::string::npos || n.find("uri") != std::string::npos) return AttrK::URL;
  return AttrK::Plain;
}

// Works on copies and blurs at most the URL part or the slash meaning; a difference in any other
// field, such as the delimiter, element or name prefix, gives no result.
std::optional<Ctx> JoinContexts(const Ctx& a, const Ctx& b) {
  if (a == b) return a;
  Ctx x = a, y = b;
  bool inURL =
      x.st == St::URL || x.st == St::CSSURL || x.st == St::CSSDqURL || x.st == St::CSSSqURL;
  // A branch that moved on in a URL or past a JavaScript value leaves the part unknown; an
  // action there is refused later, only if there is one.
  if (x.st == y.st && x.url != y.url && inURL) {
    // If one branch ends in the path and the other has added "?x=1", PreQuery and Query both
    // become Unknown; the contexts join only if that was their sole difference.
    x.url = y.url = URLPart::Unknown;
    if (x == y) return x;
  }
  if (x.st == St::JS && y.st == St::JS && x.js != y.js) {
    x.js = y.js = JSCtx::Unknown;
    if (x == y) return x;
  }
  return std::nullopt;
}

}  // namespace render
