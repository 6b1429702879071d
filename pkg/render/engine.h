#pragma once
// The template engine inside render: parse a template text into a tree, let the escaper choose
// an escaping chain for every action from the markup around it, execute the tree into text.
// A parsed template is immutable, so one may serve many requests at once. The tree itself is
// in render/tree.h and the escaping chains in render/escapers.h, for the passes that build and
// run them.
#include <memory>
#include <string>
#include <string_view>

#include "render/render.h"
#include "render/value.h"
#include "utils/result.h"

namespace render {

struct Tmpl;  // a parsed and escaped template (render/tree.h)

// Parses `text` (lexing, syntax, variables), then escapes it by context. The error text names
// the template and the line: "template: index.gen.tpl:3: ...".
utils::Result<std::shared_ptr<const Tmpl>> Parse(std::string_view name, std::string_view text);

// Executes `t` with `data` as dot and `funcs` (checked against the called names first: a name
// that neither the map nor the built-ins hold fails as at parse time). Appends to `out`.
utils::Error Execute(const Tmpl& t, const Props& data, const FuncMap& funcs, std::string& out);

}  // namespace render
