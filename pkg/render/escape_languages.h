#pragma once
// The run-time escapers, by language; the executor reaches them through ApplyEscapers.
#include <string_view>

#include "render/engine.h"
#include "render/escapers.h"

namespace render {

// HTML
void HTMLEscape(std::string_view s, Writer& out, bool unquoted);
bool SafeAttrName(std::string_view prefix, std::string_view s);

// URLs. With ampEntity the result is also escaped for a quoted attribute.
bool SafeScheme(std::string_view s);
void URLNormalise(std::string_view s, Writer& out, bool ampEntity = false);
void URLQueryEscape(std::string_view s, Writer& out);
void SrcsetEscape(std::string_view s, bool trusted, Writer& out, bool ampEntity = false);

// JavaScript
void JSStrEscape(std::string_view s, Writer& out, bool tmpl, bool regexp);
void JSText(std::string_view s, Writer& out);
void JSTextAttr(std::string_view s, Writer& out);
void JSValue(const Value& v, Writer& out, bool attr);

// CSS
void CSSStrEscape(std::string_view s, Writer& out);
void CSSURLEscape(std::string_view s, Writer& out);
bool SafeCSSValue(std::string_view s);

}  // namespace render
