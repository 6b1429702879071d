#pragma once
// Template rendering: a route names its component template "x.tpl" and gets the page text of
// the generated twin "x.gen.tpl", executed with contextual auto-escaping (docs/templates.md).
#include <functional>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/value.h"
#include "utils/result.h"
#include "varn/request.h"

namespace render {

// The data of a template: reached as {{.Key}}.
using Props = Value::Map_;

// A template function. `arity` is the number of arguments it takes, -1 for any number; a call
// with another count is an execution error. A function fails by returning an Error.
struct Func {
  int arity = -1;
  std::function<utils::Result<Value>(const std::vector<Value>& args)> fn;
};
using FuncMap = std::map<std::string, Func, std::less<>>;

// The hook that runs before every rendering, with the maps that the rendering uses. Stored
// once at start-up (app::Init), only read while serving; empty until then.
using Hook = std::function<void(varn::Req&, Props&, FuncMap&)>;
extern Hook Include;

// Development mode only (set by dev::Start, empty otherwise): sees the outcome of every
// rendering of the generated template at path, and may change it (a script into the page, an
// error page for a failure).
using Outcome = std::function<void(const std::string& path, utils::Result<std::string>& page)>;
extern Outcome DevOutcome;

// Renders the template at fp. A path without "app/" is relative to the directory of the
// caller's source file (`where`, filled in at the call site); the first ".tpl" becomes
// ".gen.tpl". `Include` runs first with the maps, which are the caller's own when passed.
// Result: the page text, or the text of the error that stopped reading, parsing or executing.
std::string Template(std::string_view fp, varn::Req& req,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props& props,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                     std::source_location where = std::source_location::current());
// Temporaries: the hook's additions are simply dropped with them.
std::string Template(std::string_view fp, varn::Req& req, Props&& props,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props&& props, FuncMap&& funcs,
                     std::source_location where = std::source_location::current());

// As Template, but tells a failure apart: the error's text is the page text Template returns.
// For handlers that answer a failed rendering with an error status.
utils::Result<std::string> Render(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                                  std::source_location where = std::source_location::current());

}  // namespace render
