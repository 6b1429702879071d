// Runs an action's escaping chain on its value at run time: the first step sees the value's
// kind, the later ones the text of the step before.
#include "render/engine.h"
#include "render/escape_languages.h"

namespace render {
namespace {

// One escaping step over text. `kind` is the kind of the value the text came from: the trusted
// kinds matter to the first step only; later steps see the previous step's text. A template on
// the step, so that the executor can call one step's code without the choice among them.
template <Esc E>
void step(const std::string& prefix, Value::Kind kind, std::string_view s, Writer& out) {
  if constexpr (E == Esc::HTMLText) {
    if (kind == Value::Kind::HTML) out.Append(s);
    else HTMLEscape(s, out, false);
  } else if constexpr (E == Esc::HTML) {
    HTMLEscape(s, out, false);
  } else if constexpr (E == Esc::AttrUnquoted) {
    HTMLEscape(s, out, true);
  } else if constexpr (E == Esc::AttrName) {
    if (SafeAttrName(prefix, s)) out.Append(s);
    else out.Append("ZgotmplZ");
  } else if constexpr (E == Esc::URLFilter) {
    if (kind == Value::Kind::URL || SafeScheme(s)) out.Append(s);
    else out.Append("#ZgotmplZ");
  } else if constexpr (E == Esc::URLNorm) {
    URLNormalise(s, out);
  } else if constexpr (E == Esc::URLNormAttr) {
    URLNormalise(s, out, true);
  } else if constexpr (E == Esc::URLAttr) {
    if (kind == Value::Kind::URL || SafeScheme(s)) URLNormalise(s, out, true);
    else out.Append("#ZgotmplZ");
  } else if constexpr (E == Esc::URLQuery) {
    URLQueryEscape(s, out);
  } else if constexpr (E == Esc::CSSURL) {
    CSSURLEscape(s, out);
  } else if constexpr (E == Esc::Srcset) {
    SrcsetEscape(s, kind == Value::Kind::URL, out);
  } else if constexpr (E == Esc::SrcsetAttr) {
    SrcsetEscape(s, kind == Value::Kind::URL, out, true);
  } else if constexpr (E == Esc::JSVal) {
    JSText(s, out);
  } else if constexpr (E == Esc::JSValAttr) {
    JSTextAttr(s, out);
  } else if constexpr (E == Esc::JSStr) {
    JSStrEscape(s, out, false, false);
  } else if constexpr (E == Esc::JSTmpl) {
    JSStrEscape(s, out, true, false);
  } else if constexpr (E == Esc::JSRegexp) {
    if (s.empty()) out.Append("(?:)");  // "//" would start a comment
    else JSStrEscape(s, out, false, true);
  } else if constexpr (E == Esc::CSSVal) {
    if (SafeCSSValue(s)) out.Append(s);
    else out.Append("ZgotmplZ");
  } else if constexpr (E == Esc::CSSStr) {
    CSSStrEscape(s, out);
  } else {
    static_assert(E == Esc::Drop);
  }
}

void textStep(Esc e, const std::string& prefix, Value::Kind kind, std::string_view s,
              Writer& out) {
  switch (e) {
#define ESCAPER(name, direct) \
  case Esc::name: step<Esc::name>(prefix, kind, s, out); return;
#include "render/escapers.def"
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
    JSValue(v, out, e == Esc::JSValAttr);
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

TextEscaper TextEscaperOf(const Escapers& esc) {
  if (esc.n != 1) return nullptr;
  switch (esc.step[0]) {
#define ESCAPER(name, direct) \
  case Esc::name: return direct ? textOnly<Esc::name> : nullptr;
#include "render/escapers.def"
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
