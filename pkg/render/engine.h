#pragma once
// The template engine inside render: parse a template text into a tree, let the escaper choose
// an escaping chain for every action from the markup around it, execute the tree into text.
// A parsed template is immutable, so one may serve many requests at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/render.h"
#include "render/value.h"
#include "utils/result.h"

namespace render {

struct Pipeline;

enum class ArgKind : std::uint8_t { Dot, Field, Var, Func, Lit, Pipe };

struct Arg {
  ArgKind kind = ArgKind::Dot;
  std::vector<std::string> fields;  // Field: the chain from dot; Var: the chain after it
  std::string name;                 // Var: "$x" or "$"; Func: the function name
  int slot = -1;                    // Func: index into Tmpl::funcNames
  int rootSlot = -1;                // Field and "$" chains: their first name in Tmpl::rootKeys
  Value lit;                        // Lit
  std::shared_ptr<const Pipeline> pipe;  // Pipe: a parenthesised pipeline
};

struct Command {
  std::vector<Arg> args;
};

struct Pipeline {
  std::vector<std::string> decl;  // "$x" names declared (":=") or assigned ("=")
  bool assign = false;
  std::vector<Command> cmds;
};

// The escaping steps of one action, applied in order: the first turns the value into text for
// its context, the later ones re-escape that text for the enclosing forms (attribute quoting).
enum class Esc : std::uint8_t {
  HTMLText,     // element text; trusted HTML stays raw
  HTML,         // RCDATA and quoted attribute values: every kind escaped
  AttrUnquoted, // unquoted attribute value
  AttrName,     // attribute name: safe names only
  URLFilter,    // unsafe schemes become "#ZgotmplZ"
  URLNorm,      // percent-normalised
  URLQuery,     // query-escaped
  Srcset,       // candidate by candidate
  CSSURL,       // after URL escaping inside CSS url(): parentheses encoded too
  JSVal,        // a JavaScript literal
  JSStr,        // inside a quoted JavaScript string
  JSTmpl,       // inside a template literal
  JSRegexp,     // inside a regular expression literal
  CSSVal,       // a safe CSS value or "ZgotmplZ"
  CSSStr,       // inside a CSS string
  Drop,         // comments: nothing is written
  // Fused forms that the escaper uses for the common chains; same output, one pass.
  URLAttr,      // URLFilter, URLNorm, then HTML of a quoted attribute
  URLNormAttr,  // URLNorm, then HTML of a quoted attribute
};

struct Escapers {
  Esc step[4]{};
  std::uint8_t n = 0;
  void Add(Esc e) { step[n++] = e; }
  std::string namePrefix;  // AttrName: the literal part of the name before the action
};

enum class NodeKind : std::uint8_t { Text, Action, If, Range, With };

// The fields that the executor reads for every node come first, together.
struct Node {
  NodeKind kind = NodeKind::Text;
  bool simple = false;  // Action: one look-up ({{.A}}, {{$x.B}}), executed without temporaries
  int rootKey = -1;     // Action {{.A}}: A's index in Tmpl::rootKeys
  int line = 1;
  std::string text;     // Text
  Escapers esc;         // Action
  Pipeline pipe;        // Action, If, Range, With
  std::vector<Node> body, elseBody;
};

// One parsed and escaped template.
struct Tmpl {
  std::string name;
  std::vector<Node> root;
  std::vector<std::string> funcNames;  // every function the text calls, by slot
  std::vector<int> funcLines;          // the line of each name's first call
  size_t textBytes = 0;                // of all text nodes: a first guess at the page size
  // The size of the last page rendered from it, to reserve the next page's buffer; shared by
  // the requests that render it at once, hence atomic, and only a hint, hence relaxed.
  struct SizeHint {
    mutable std::atomic<size_t> n{0};
    SizeHint() = default;
    SizeHint(const SizeHint& o) : n(o.n.load(std::memory_order_relaxed)) {}
    SizeHint& operator=(const SizeHint& o) {
      n.store(o.n.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  } lastSize;
  // The first names of field chains: when dot is the data itself, the executor finds them all
  // in one ordered walk of the map instead of one search each.
  std::vector<std::string> rootKeys;
  std::vector<int> rootOrder;  // indices of rootKeys in key order
};

// Parses `text` (lexing, syntax, variables), then escapes it by context. The error text names
// the template and the line: "template: index.gen.tpl:3: ...".
utils::Result<std::shared_ptr<const Tmpl>> Parse(std::string_view name, std::string_view text);

// Escaping pass over a parsed tree (called by Parse).
utils::Error EscapeTree(Tmpl& t);

// Executes `t` with `data` as dot and `funcs` (checked against the called names first: a name
// that neither the map nor the built-ins hold fails as at parse time). Appends to `out`.
utils::Error Execute(const Tmpl& t, const Props& data, const FuncMap& funcs, std::string& out);

// The runtime escapers, shared with the tests.
void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out);

}  // namespace render
