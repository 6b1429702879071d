// The executor's form of an escaped tree: flat steps, each the literal text before a node and
// the node, with all the text of the template in one buffer.
#include "render/engine.h"
#include "render/tree.h"

namespace render {
namespace {

// Steps of one list; the texts go into t.lits.
void compileList(Tmpl& t, std::vector<Node>& nodes, std::vector<Op>& ops) {
  Op cur;
  cur.textOff = t.lits.size();
  for (Node& n : nodes) {
    if (n.kind == NodeKind::Text) {
      t.lits += n.text;
      cur.textLen += n.text.size();
      continue;
    }
    cur.node = &n;
    if (n.kind == NodeKind::Action && n.simple && n.rootKey >= 0) {
      cur.kind = Op::Kind::Root;
      cur.rootKey = n.rootKey;
      cur.text = TextEscaperOf(n.esc);
    } else {
      cur.kind = Op::Kind::Node;
      compileList(t, n.body, n.ops);
      compileList(t, n.elseBody, n.elseOps);
    }
    ops.push_back(cur);
    cur = Op{};
    cur.textOff = t.lits.size();
  }
  if (cur.textLen) ops.push_back(cur);
}

}  // namespace

void Compile(Tmpl& t) {
  t.ops.clear();
  t.lits.clear();
  compileList(t, t.root, t.ops);
}

}  // namespace render
