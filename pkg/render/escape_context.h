#pragma once
// The escaper's context: where in the markup, and in which embedded language, the text of a
// template has got to. Shared by the transitions, the walk that chooses escapers and the
// run-time escapers (for the character classes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/ascii.h"

namespace render {

// The states, in the order of St's names in describe().
enum class St : std::uint8_t {
  Text,
  RCDATA,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  Attr,
  URL,
  Srcset,
  JS,
  JSDq,
  JSSq,
  JSTmpl,
  JSRegexp,
  JSLineCmt,
  JSBlockCmt,
  CSS,
  CSSDq,
  CSSSq,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  HTMLCmt,
  Count,
};
enum class Delim : std::uint8_t { None, DQ, SQ, Space };
enum class URLPart : std::uint8_t { None, PreQuery, Query, Unknown };
enum class JSCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class AttrK : std::uint8_t { None, Plain, Script, Style, URL, Srcset };
// Elements whose content is not markup: scripts, styles and the raw and RCDATA text elements.
enum class Elem : std::uint8_t {
  None,
  Script,
  Style,
  Textarea,
  Title,
  Xmp,
  Iframe,
  Noembed,
  Noframes
};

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

const char* ElemName(Elem e);
// "{JavaScript, double-quoted attribute, in <script>}": for error messages.
std::string DescribeContext(const Ctx& c);
// What an attribute's value holds, by the attribute's name.
AttrK AttrKind(std::string_view name);
// The context after two branches that ended in a and b, or none when they cannot be joined.
std::optional<Ctx> JoinContexts(const Ctx& a, const Ctx& b);

// HTML's white space.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
using utils::IsAlpha;
using utils::IsDigit;

}  // namespace render
