#pragma once
// The tree of a parsed template, as the parser builds it, the escaper annotates it and the
// executor runs it; and the passes over it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/engine.h"
#include "render/escapers.h"
#include "render/value.h"

namespace render {

struct Pipeline;

enum class ArgKind : std::uint8_t { Dot, Field, Var, Func, Lit, Pipe };

struct Arg {
  ArgKind kind = ArgKind::Dot;
  std::vector<std::string> fields;       // Field: the chain from dot; Var: the chain after it
  std::string name;                      // Var: "$x" or "$"; Func: the function name
  int slot = -1;                         // Func: index into Tmpl::funcNames
  int rootSlot = -1;                     // Field and "$" chains: their first name in Tmpl::rootKeys
  Value lit;                             // Lit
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

enum class NodeKind : std::uint8_t { Text, Action, If, Range, With };

struct Node;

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
  std::string text;  // Text
  Escapers esc;      // Action
  Pipeline pipe;     // Action, If, Range, With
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
  std::vector<Op> ops;                 // root as steps
  std::string lits;                    // the text of every Text node, which the steps refer to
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

// Escaping pass over a parsed tree (called by Parse).
utils::Error EscapeTree(Tmpl& t);

// Makes the steps of an escaped tree (called by Parse, on the template where it stays).
void Compile(Tmpl& t);

}  // namespace render
