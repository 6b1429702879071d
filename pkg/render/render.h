#pragma once
// Template rendering: a route names its component template "x.tpl" and gets the page text of
// the generated twin "x.gen.tpl", executed with contextual auto-escaping (docs/templates.md).
#include <functional>
#include <map>
#include <memory>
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
using Props = Value::Entries;

// A template function. `arity` is the number of arguments it takes, -1 for any number; a call
// with another count is an execution error. A function fails by returning an Error.
struct Func {
  int arity = -1;
  std::function<utils::Result<Value>(const std::vector<Value>& args)> fn;
};
using FuncMap = std::map<std::string, Func, std::less<>>;

// The hook that runs before every rendering, with the maps that the rendering uses.
using Hook = std::function<void(varn::Req&, Props&, FuncMap&)>;

// Development mode only: sees the outcome of every rendering of the generated template at path,
// and may change it (a script into the page, an error page for a failure).
using Outcome = std::function<void(const std::string& path, utils::Result<std::string>& page)>;

class TemplateCache;

// A renderer: the cache of parsed templates and the hooks that each of its renderings runs.
// The free functions below work on one default instance, the one that start-up (app::Init) and
// development mode (dev::Start) set the hooks of; tests build their own.
//
// The hooks are set before serving and only read while serving; Template and Render may then
// run on many threads at once. A cached template is used again while its file keeps its
// device, inode, size and modification time; a changed file is read again at the next call.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Runs first in every rendering, with its maps; empty: nothing runs.
  Hook include;
  // Sees the outcome of every rendering; empty: nothing does.
  Outcome devOutcome;

  // Renders the template at fp with the caller's maps. A path without "app/" is relative to
  // the directory of the caller's source file (`where`, filled in at the call site); the first
  // ".tpl" becomes ".gen.tpl". `include` runs first with props and funcs, so its writes show in
  // them afterwards. A failure leaves one console line naming the template. Result: the page
  // text, or the text of the error that stopped reading, parsing or executing.
  std::string Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                       std::source_location where = std::source_location::current());
  // As Template, but tells a failure apart: the error's text is the page text Template
  // returns. For handlers that answer a failed rendering with an error status.
  utils::Result<std::string> Render(std::string_view fp, varn::Req& req, Props& props,
                                    FuncMap& funcs,
                                    std::source_location where = std::source_location::current());

 private:
  utils::Result<std::string> renderAt(std::string_view fp, varn::Req& req, Props& props,
                                      FuncMap& funcs, const std::source_location& where,
                                      std::string& path);
  std::unique_ptr<TemplateCache> cache_;
};

// The instance that the functions below work on.
Renderer& DefaultRenderer();

// The default renderer's hooks. Include is stored once at start-up (app::Init); devOutcome is
// set by dev::Start in development mode only. Both are empty until then.
extern Hook& Include;
extern Outcome& devOutcome;

// DefaultRenderer().Template(...): without maps, or with temporaries, the rendering gets maps
// of its own and the hook's additions are dropped with them.
std::string Template(std::string_view fp, varn::Req& req,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props& props,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props&& props,
                     std::source_location where = std::source_location::current());
std::string Template(std::string_view fp, varn::Req& req, Props&& props, FuncMap&& funcs,
                     std::source_location where = std::source_location::current());
// DefaultRenderer().Render(...).
utils::Result<std::string> Render(std::string_view fp, varn::Req& req, Props& props, FuncMap& funcs,
                                  std::source_location where = std::source_location::current());

}  // namespace render
