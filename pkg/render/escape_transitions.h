#pragma once
// How the escaper's context moves over the literal text of a template.
#include <string>
#include <string_view>

#include "render/escape_context.h"

namespace render {

// A context the escaper refuses, and where in the text it was met.
struct ScanFault {
  std::string msg;
  size_t at = 0;
};

// Follows s from context c; stops at the first fault.
void ScanText(Ctx& c, std::string_view s, ScanFault& f);

// The context at the start of an attribute's value, by the kind of the attribute.
void EnterAttrValue(Ctx& c);

}  // namespace render
