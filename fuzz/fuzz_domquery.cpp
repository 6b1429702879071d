// Any text loads, prints back as it came (each byte after an end marker as ">"), and random
// queries and edits on random nodes (in the tree, detached or empty results) keep the tree sound.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/domquery/literal_tokenizer.h"

using gen::domquery::Document;
using gen::domquery::Node;

namespace {

// Messages go to descriptor 2 because LLVMFuzzerInitialize points descriptor 1 at /dev/null; the
// abort makes the fuzzer keep the input.
void check(bool ok, const char* what) {
  if (!ok) {
    ::write(2, what, __builtin_strlen(what));
    ::write(2, "\n", 1);
    std::abort();
  }
}

// Every node reachable from the root is held by its Parent, the walk ends (no cycle), and the
// printed root is the tokens of that walk.
void checkTree(const Document& doc) {
  // An explicit stack, not recursion, so deeply nested markup cannot exhaust the call stack.
  std::vector<const Node*> stack{doc.Root()};
  std::size_t seen = 0;
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    // A cycle would keep the stack filled forever; more visits than the document has nodes proves
    // a repeat. The root counts as the first visit.
    check(++seen <= doc.NodeCount(), "tree walk visits a node twice");
    for (const Node* c : n->Children) {
      check(c->Parent == n, "child not held by its Parent");
      check(c->doc == &doc, "child from another arena");
      stack.push_back(c);
    }
  }
}

// The 4096 limit is on the whole of out, not on this call: once the pool is that large, nothing is
// added, not even top.
void collect(Node* top, std::vector<Node*>& out) {
  std::vector<Node*> stack{top};
  while (!stack.empty() && out.size() < 4096) {
    Node* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (Node* c : n->Children) stack.push_back(c);
  }
}

std::string selector(FuzzedDataProvider& in) {
  static const char* const kPicks[] = {"*", "div", "p", "#x", ".a", ".", "#", "", "b", "li"};
  // The range 0 to 9 must match the ten entries of kPicks.
  if (in.ConsumeBool()) return kPicks[in.ConsumeIntegralInRange<std::size_t>(0, 9)];
  return in.ConsumeRandomLengthString(8);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The diagnostic lines would flood the fuzzer's console.
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The markup is consumed first; the bytes left over choose the edits, so an input without any
  // left runs no steps.
  const std::string html = in.ConsumeRandomLengthString(8192);

  check(gen::domquery::getTokenList(html) == gen::domquery::testing::literalTokenList(html),
        "tokens differ from the literal rules");
  auto doc = gen::domquery::LoadHTML(html);
  const std::string printed = doc->Root()->InnerHTML();
  check(printed == gen::domquery::testing::literalJoined(html), "printing differs from the text");
  check(printed.size() == html.size(), "printing changed the length");
  checkTree(*doc);

  // Nodes are never taken out of the pool, so later steps also pick detached ones; this relies on
  // doc keeping its nodes alive.
  std::vector<Node*> pool;
  collect(doc->Root(), pool);
  for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
    // The pool holds at least the root, so size() - 1 cannot wrap.
    Node* n = pool[in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)];
    switch (in.ConsumeIntegralInRange(0, 13)) {
      // Pushed without a null test and dereferenced when picked later, so a query without a match
      // must still return a node.
      case 0: pool.push_back(n->QuerySelector(selector(in))); break;
      case 1:
        for (Node* m : n->QuerySelectorAll(selector(in))) {
          check(m->doc == doc.get(), "query result from another arena");
          if (pool.size() < 8192) pool.push_back(m);
        }
        break;
      case 2:
        n->SetAttribute(in.ConsumeRandomLengthString(8), in.ConsumeRandomLengthString(8));
        break;
      case 3: n->RemoveAttribute(in.ConsumeRandomLengthString(8)); break;
      case 4: n->ClassListAdd(in.ConsumeRandomLengthString(8)); break;
      case 5: n->ClassListRemove(in.ConsumeRandomLengthString(8)); break;
      case 6: {
        const std::string markup = in.ConsumeRandomLengthString(64);
        n->SetInnerHTML(markup);
        check(n->InnerHTML() == gen::domquery::testing::literalJoined(markup),
              "inner markup differs");
        collect(n, pool);
        break;
      }
      case 7: {
        // Read before the edit, which may unlink n; the replacement nodes are then reached through
        // the parent.
        Node* parent = n->Parent;
        n->SetOuterHTML(in.ConsumeRandomLengthString(64));
        if (parent != nullptr) collect(parent, pool);
        break;
      }
      case 8: n->Remove(); break;
      case 9: (void)n->OuterHTML(); break;
      case 10:
        (void)n->AttributeList();
        (void)n->ClassList();
        break;
      case 11: {
        const std::string name = in.ConsumeRandomLengthString(8);
        // Checked one way only, since an attribute that is present may also have an empty value.
        if (!n->HasAttribute(name)) check(n->GetAttribute(name).empty(), "value of a missing name");
        break;
      }
      case 12: pool.push_back(gen::domquery::getCloseNode(n)); break;
      case 13: (void)gen::domquery::matchSelector(n, selector(in)); break;
    }
    // Run after each step, so a failure points at the edit that caused it; detached subtrees are
    // not walked.
    checkTree(*doc);
  }
  // What the root prints is always what its tree holds, read again the same way.
  const std::string after = doc->Root()->InnerHTML();
  // The expected text is literalJoined(after), not after itself, because edits can insert text
  // that changes when it is read again.
  check(gen::domquery::LoadHTML(after)->Root()->InnerHTML() ==
            gen::domquery::testing::literalJoined(after),
        "printed tree does not read back");
  return 0;
}
