// Runs an action's escaping chain on its value at run time: the first step sees the value's
// kind, the later ones the text of the step before.
#include "render/engine.h"
#include "render/escape_languages.h"
#include "render/escapers.h"

namespace render {
namespace {

using K = Value::Kind;

// One escaping step over text. `kind` is the kind of the value the text came from: the trusted
// kinds matter to the first step only; later steps see the previous step's text. `prefix` is
// the literal start of an attribute name, for attrName.
using Step = void (*)(const std::string& prefix, K kind, std::string_view s, Writer& out);

void htmlText(const std::string&, K kind, std::string_view s, Writer& out) {
  if (kind == K::HTML) out.Append(s);
  else HTMLEscape(s, out, false);
}
void html(const std::string&, K, std::string_view s, Writer& out) { HTMLEscape(s, out, false); }
void attrUnquoted(const std::string&, K, std::string_view s, Writer& out) {
  HTMLEscape(s, out, true);
}
void attrName(const std::string& prefix, K, std::string_view s, Writer& out) {
  out.Append(SafeAttrName(prefix, s) ? s : "ZgotmplZ");
}
void urlFilter(const std::string&, K kind, std::string_view s, Writer& out) {
  out.Append(kind == K::URL || SafeScheme(s) ? s : "#ZgotmplZ");
}
void urlNorm(const std::string&, K, std::string_view s, Writer& out) { URLNormalise(s, out); }
void urlNormAttr(const std::string&, K, std::string_view s, Writer& out) {
  URLNormalise(s, out, true);
}
void urlAttr(const std::string&, K kind, std::string_view s, Writer& out) {
  if (kind == K::URL || SafeScheme(s)) URLNormalise(s, out, true);
  else out.Append("#ZgotmplZ");
}
void urlQuery(const std::string&, K, std::string_view s, Writer& out) { URLQueryEscape(s, out); }
void cssURL(const std::string&, K, std::string_view s, Writer& out) { CSSURLEscape(s, out); }
void srcset(const std::string&, K kind, std::string_view s, Writer& out) {
  SrcsetEscape(s, kind == K::URL, out);
}
void srcsetAttr(const std::string&, K kind, std::string_view s, Writer& out) {
  SrcsetEscape(s, kind == K::URL, out, true);
}
void jsVal(const std::string&, K, std::string_view s, Writer& out) { JSText(s, out); }
void jsValAttr(const std::string&, K, std::string_view s, Writer& out) { JSTextAttr(s, out); }
void jsStr(const std::string&, K, std::string_view s, Writer& out) {
  JSStrEscape(s, out, false, false);
}
void jsTmpl(const std::string&, K, std::string_view s, Writer& out) {
  JSStrEscape(s, out, true, false);
}
void jsRegexp(const std::string&, K, std::string_view s, Writer& out) {
  if (s.empty()) out.Append("(?:)");  // "//" would start a comment
  else JSStrEscape(s, out, false, true);
}
void cssVal(const std::string&, K, std::string_view s, Writer& out) {
  out.Append(SafeCSSValue(s) ? s : "ZgotmplZ");
}
void cssStr(const std::string&, K, std::string_view s, Writer& out) { CSSStrEscape(s, out); }
void drop(const std::string&, K, std::string_view, Writer&) {}

constexpr Step kSteps[] = {
#define ESCAPER(name, direct, step) step,
#include "render/escapers.def"
};

void textStep(Esc e, const std::string& prefix, K kind, std::string_view s, Writer& out) {
  kSteps[static_cast<size_t>(e)](prefix, kind, s, out);
}

// A one-step chain on a text value, called straight from the executor: a template on the
// step, so that its code is inlined there.
const std::string kNoPrefix;
template <Step S>
void textOnly(std::string_view s, Writer& out) {
  S(kNoPrefix, K::Text, s, out);
}

constexpr TextEscaper kDirect[] = {
#define ESCAPER(name, direct, step) direct ? textOnly<step> : nullptr,
#include "render/escapers.def"
};

void valueStep(Esc e, const std::string& prefix, const Value& v, Writer& out) {
  if (e == Esc::Drop) return;
  if (e == Esc::JSVal || e == Esc::JSValAttr) {
    JSValue(v, out, e == Esc::JSValAttr);
    return;
  }
  switch (v.kind()) {
    case K::Text:
    case K::HTML:
    case K::URL: textStep(e, prefix, v.kind(), v.AsText(), out); return;
    default: {
      std::string printed;
      v.PrintTo(printed);
      textStep(e, prefix, v.kind(), printed, out);
    }
  }
}

}  // namespace

TextEscaper TextEscaperOf(const Escapers& esc) {
  return esc.n == 1 ? kDirect[static_cast<size_t>(esc.step[0])] : nullptr;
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
      textStep(esc.step[k], esc.namePrefix, K::Text, *src, out);
    } else {
      std::string* dst = src == &bufA ? &bufB : &bufA;
      dst->clear();
      Writer w(*dst);
      textStep(esc.step[k], esc.namePrefix, K::Text, *src, w);
      src = dst;
    }
  }
}

void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out) {
  Writer w(out);
  ApplyEscapers(esc, v, w);
}

}  // namespace render
