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
#define ESCAPER(name, direct, step) name,
#include "render/escapers.def"
};

struct Escapers {
  Esc step[4]{};
  std::uint8_t n = 0;
  void Add(Esc e) { step[n++] = e; }
  std::string namePrefix;  // AttrName: the literal part of the name before the action
};

enum class NodeKind : std::uint8_t { Text, Action, If, Range, With };

struct Node;
class Writer;

// The escaping of a text value by a one-step chain that needs nothing but the text: chosen
// once per action, called straight from the executor's step.
using TextEscaper = void (*)(std::string_view s, Writer& out);

// The executor's form of a node list, made once after escaping: each step writes the literal
// text before a node, then runs the node, so that text and action take one step and all the
// text of a template lies in one buffer.
struct Op {
  enum class Kind : std::uint8_t {
    Text,  // the text only (the end of a list)
    Root,  // {{.A}}: A's value found before executing, when dot is the data
    Node,  // any other node, run as the tree says
  };
  Kind kind = Kind::Text;
  int rootKey = -1;                 // Root: A's index in Tmpl::rootKeys
  size_t textOff = 0, textLen = 0;  // the text before the node, in Tmpl::lits
  const Node* node = nullptr;       // Root and Node
  TextEscaper text = nullptr;       // Root: node's escapers for a text value, when one step
};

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
  std::vector<Op> ops, elseOps;  // If, Range, With: body and elseBody as steps
};

// One parsed and escaped template. Not copyable: its steps point at its own nodes (a move
// keeps them where they are).
struct Tmpl {
  Tmpl() = default;
  Tmpl(const Tmpl&) = delete;
  Tmpl& operator=(const Tmpl&) = delete;
  Tmpl(Tmpl&&) = default;
  Tmpl& operator=(Tmpl&&) = default;

  std::string name;
  std::vector<Node> root;
  std::vector<Op> ops;  // root as steps
  std::string lits;     // the text of every Text node, which the steps refer to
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

// "template: NAME:LINE: MSG", the form of every error that a template's text causes.
inline utils::Error TemplateError(const std::string& name, int line, const std::string& msg) {
  return utils::Error("template: " + name + ":" + std::to_string(line) + ": " + msg);
}

// Parses `text` (lexing, syntax, variables), then escapes it by context. The error text names
// the template and the line: "template: index.gen.tpl:3: ...".
utils::Result<std::shared_ptr<const Tmpl>> Parse(std::string_view name, std::string_view text);

// Escaping pass over a parsed tree (called by Parse).
utils::Error EscapeTree(Tmpl& t);

// Makes the steps of an escaped tree (called by Parse, on the template where it stays).
void Compile(Tmpl& t);

// The executor's output. Literal text is appended to the page string as it is; an escaper
// asks for room for the worst case of its value once, writes through a pointer without a check
// per byte, and appends what it wrote. The room is a buffer of the writer's own, so that the
// page string is never filled ahead of what it holds.
class Writer {
 public:
  explicit Writer(std::string& s) : s_(s) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // At least n bytes of room at the returned position; Advance to the end of what was written
  // there before asking for room again.
  char* Room(size_t n) {
    room_ = n <= sizeof inline_ ? inline_ : heapRoom(n);
    return room_;
  }
  void Advance(char* to) { s_.append(room_, static_cast<size_t>(to - room_)); }
  void Append(const char* p, size_t n) { s_.append(p, n); }
  void Append(std::string_view s) { s_.append(s); }
  void Put(char c) { s_.push_back(c); }

 private:
  char* heapRoom(size_t n);
  std::string& s_;
  char* room_ = inline_;
  std::unique_ptr<char[]> heap_;
  size_t heapSize_ = 0;
  char inline_[1024];
};

// Executes `t` with `data` as dot and `funcs` (checked against the called names first: a name
// that neither the map nor the built-ins hold fails as at parse time). Appends to `out`.
utils::Error Execute(const Tmpl& t, const Props& data, const FuncMap& funcs, std::string& out);

// The runtime escapers, shared with the tests.
void ApplyEscapers(const Escapers& esc, const Value& v, std::string& out);
void ApplyEscapers(const Escapers& esc, const Value& v, Writer& out);
// The chain's step for a text value when it is one step that needs only the text, else null.
TextEscaper TextEscaperOf(const Escapers& esc);

// A JSON string, quotes included, that is also safe inside a script element and an HTML
// attribute, written at w, which has room for JSONStringRoom(s.size()) bytes; returns the end.
char* JSONStringAt(char* w, std::string_view s);
inline size_t JSONStringRoom(size_t n) { return 6 * n + 18; }

}  // namespace render
