#include "gen/domquery/node.h"

#include <gtest/gtest.h>

#include "gen/domquery/htmlquery.h"

namespace gen::domquery {
namespace {

std::string print(const Document& doc) { return doc.Root()->InnerHTML(); }

struct QueryCase {
  std::string html;
  std::string selector;
  std::string outer;  // OuterHTML of the result, "" for the empty result
};

TEST(Query, SelectorFindsFirstMatchInDocumentOrder) {
  const std::vector<QueryCase> cases = {
      {"<p><div>1</div></p><div>2</div>", "div", "<div>1</div>"},
      {"<p> em</p><em>x</em>", "em", "<em>x</em>"},
      {"<div id=\"x\">a</div>", "#x", "<div id=\"x\">a</div>"},
      {"<div class=\"a b\">a</div>", ".b", "<div class=\"a b\">a</div>"},
      {"<div class=\"a b\">a</div>", ".a b", ""},
      {"<i>a</i><div class=\"a  b\">c</div>", ".", "<i>a</i>"},  // an empty class entry
      {"<p id=\"y\">a</p><b>b</b>", "#", "<b>b</b>"},           // the empty id of b
      {"<br><img src=\"a\">", "img", "<img src=\"a\">"},
      {"<p>a</p><!--p--></p>", "/p", ""},  // end tags, comments and text never match
      {"<DIV>a</DIV>", "div", ""},
      {"<x><y><z>q</z></y></x>", "z", "<z>q</z>"},
      {"<body>no layout here</body>", "layout", ""},
  };
  for (const auto& c : cases) {
    auto doc = LoadHTML(c.html);
    const std::size_t before = doc->NodeCount();
    Node* found = doc->Root()->QuerySelector(c.selector);
    EXPECT_EQ(found->OuterHTML(), c.outer) << c.html << " / " << c.selector;
    if (c.outer.empty()) {
      EXPECT_EQ(found->TagName(), "");
      EXPECT_EQ(found->InnerHTML(), "");
      EXPECT_EQ(found->Parent, nullptr);
      EXPECT_EQ(found->doc, doc.get());
      EXPECT_GT(doc->NodeCount(), before);
    }
  }
}

TEST(Query, SelectorSkipsTheStartingNode) {
  auto doc = LoadHTML("<div><div>inner</div></div>");
  Node* outer = doc->Root()->QuerySelector("div");
  EXPECT_EQ(outer->QuerySelector("div")->InnerHTML(), "inner");
  Node* inner = outer->QuerySelector("div");
  EXPECT_EQ(inner->QuerySelector("div")->token, "");
}

struct AllCase {
  std::string html;
  std::string selector;
  std::vector<std::string> tokens;
};

TEST(Query, AllListsElementsInDocumentOrder) {
  const std::vector<AllCase> cases = {
      {"<p>a<br>b</p>", "*", {"<p>", "<br>"}},
      {"<a><b><a>x</a></b></a><a>", "a", {"<a>", "<a>", "<a>"}},
      {"<p class=\"a\">x</p>", ".a", {}},
      {"<p id=\"a\">x</p>", "#a", {}},
      {"<*>x</*>", "*", {"<*>", "<*>"}},
      {"<!--a--> a </a>", "a", {}},
      {"", "*", {}},
  };
  for (const auto& c : cases) {
    auto doc = LoadHTML(c.html);
    std::vector<std::string> got;
    for (Node* n : doc->Root()->QuerySelectorAll(c.selector)) got.push_back(n->token);
    EXPECT_EQ(got, c.tokens) << c.html << " / " << c.selector;
  }
  auto doc = LoadHTML("<div><p>x</p></div>");
  Node* div = doc->Root()->QuerySelector("div");
  auto inside = div->QuerySelectorAll("*");
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]->token, "<p>");
}

using Attrs = AttributeMap;

struct AttrCase {
  std::string tok;
  Attrs attrs;
};

TEST(Attributes, MapOfTheStartTag) {
  const std::vector<AttrCase> cases = {
      {"<a href=\"x\" title=\"y\">", {{"href", "x"}, {"title", "y"}}},
      {"<input disabled>", {{"disabled", ""}}},
      {"<a href='x'>", {}},
      {"<a href=x>", {}},
      {"<a href=x title=\"y\">", {{"href", "y"}}},
      {"<img src=\"a.png\"/>", {{"src", "a.png"}, {"/", ""}}},
      {"<img src=\"a.png\" />", {{"src", "a.png"}, {"/", ""}}},
      {"<a class=\" a b \">", {{"class", "a b"}}},
      {"<a b=>", {{"b=", ""}}},
      {"<a x = \"b\">", {{"x", ""}, {"", "b"}}},
      {"<a href=\"unterminated>", {}},
      {"<a\tx=\"1\">", {}},  // the tab belongs to the tag name
      {"<a x=\"1\"\ty=\"2\">", {{"x", "1"}, {"\ty", "2"}}},
      {"<a x=\"1\"\t y=\"2\">", {{"x", "1"}, {"\t", ""}, {"y", "2"}}},
      {"<br/>", {}},
      {"<p>", {}},
      {"<p  >", {}},
      // A repeated name: the later place and value.
      {"<a x=\"1\" y=\"2\" x=\"3\">", {{"y", "2"}, {"x", "3"}}},
      {"<a x y x>", {{"y", ""}, {"x", ""}}},
      // Template actions among the attributes stay where they stand.
      {"<input {{if .On}}checked{{end}} name=\"n\">", {{"{{if", ""}, {".On}}checked{{end}}", ""}, {"name", "n"}}},
      {"<a href=\"<?= u ?>\">", {{"href", "<?= u ?>"}}},
      // Text after the tag's own ">" is part of the attribute text.
      {"<p>text", {{"text", ""}}},
      {"<a href=x?>y", {}},
      // Not elements: no attributes.
      {"</a href=\"x\">", {}},
      {"<!-- a=\"b\" -->", {}},
      {"text a=\"b\"", {}},
  };
  for (const auto& c : cases) {
    Document doc;
    Node* n = doc.NewNode(c.tok);
    EXPECT_EQ(n->AttributeList(), c.attrs) << c.tok;
  }
}

TEST(Attributes, RepeatedNamesInALongTag) {
  // More names than a pairwise comparison is used for: the later place and value still win.
  std::string tok = "<a";
  Attrs expected;
  for (int k = 0; k < 40; ++k) tok += " n" + std::to_string(k);
  for (int k = 1; k < 40; k += 2) expected.emplace_back("n" + std::to_string(k), "");
  for (int k = 0; k < 40; k += 2) {
    tok += " n" + std::to_string(k) + "=\"v" + std::to_string(k) + "\"";
    expected.emplace_back("n" + std::to_string(k), "v" + std::to_string(k));
  }
  tok += ">";
  Document doc;
  EXPECT_EQ(doc.NewNode(tok)->AttributeList(), expected);
}

TEST(Attributes, GetAndHas) {
  auto doc = LoadHTML("<script inline src=\"a.js\"></script>");
  Node* script = doc->Root()->QuerySelector("script");
  EXPECT_EQ(script->GetAttribute("inline"), "");
  EXPECT_TRUE(script->HasAttribute("inline"));
  EXPECT_EQ(script->GetAttribute("src"), "a.js");
  EXPECT_TRUE(script->HasAttribute("src"));
  EXPECT_EQ(script->GetAttribute("type"), "");
  EXPECT_FALSE(script->HasAttribute("type"));
  EXPECT_FALSE(script->HasAttribute("SRC"));
}

struct EditCase {
  std::string tok;
  std::function<void(Node*)> edit;
  std::string after;
};

TEST(Attributes, EditsRewriteTheStartTag) {
  const std::vector<EditCase> cases = {
      {"<div>", [](Node* n) { n->SetAttribute("class", "x"); }, "<div class=\"x\">"},
      {"<br/>", [](Node* n) { n->SetAttribute("class", "x"); }, "<br/ class=\"x\">"},
      {"<img src=\"a.png\"/>", [](Node* n) { n->SetAttribute("w", "5"); },
       "<img src=\"a.png\" / w=\"5\">"},
      {"<a  title='t'  href=\"h\"  >", [](Node* n) { n->SetAttribute("href", "k"); },
       "<a title=\"h\" href=\"k\">"},
      {"<a x=\"1\" y=\"2\">", [](Node* n) { n->SetAttribute("x", "3"); }, "<a x=\"3\" y=\"2\">"},
      {"<a x=\"1\">", [](Node* n) { n->SetAttribute("y", ""); }, "<a x=\"1\" y>"},
      {"<a x=\"1\">", [](Node* n) { n->SetAttribute("x", "say \"hi\""); },
       "<a x=\"say \"hi\"\">"},
      {"<input {{if .On}}checked{{end}} name=\"n\">", [](Node* n) { n->SetAttribute("id", "i"); },
       "<input {{if .On}}checked{{end}} name=\"n\" id=\"i\">"},
      {"<div id=\"a\">", [](Node* n) { n->RemoveAttribute("id"); }, "<div >"},
      {"<div id=\"a\" class=\"b\">", [](Node* n) { n->RemoveAttribute("id"); },
       "<div class=\"b\">"},
      {"<div  class='b'>", [](Node* n) { n->RemoveAttribute("id"); }, "<div >"},
      {"<img webp src=\"a\" w=\"1\">", [](Node* n) { n->RemoveAttribute("webp"); },
       "<img src=\"a\" w=\"1\">"},
      {"<div>", [](Node* n) { n->ClassListAdd("k"); }, "<div class=\"k\">"},
      {"<div class=\"a b\">", [](Node* n) { n->ClassListAdd("k"); }, "<div class=\"a b k\">"},
      {"<div class=\"k\">", [](Node* n) { n->ClassListAdd("k"); }, "<div class=\"k k\">"},
      {"<div class=\"a  b\">", [](Node* n) { n->ClassListAdd("k"); }, "<div class=\"a  b k\">"},
      {"<div class=\"a b a\">", [](Node* n) { n->ClassListRemove("a"); }, "<div class=\"b\">"},
      {"<div class=\"a  b\">", [](Node* n) { n->ClassListRemove("b"); }, "<div class=\"a\">"},
      {"<div class=\"a\" id=\"i\">", [](Node* n) { n->ClassListRemove("a"); }, "<div id=\"i\">"},
      {"<div class=\"a\">", [](Node* n) { n->ClassListRemove("z"); }, "<div class=\"a\">"},
      {"<div  id='i'>", [](Node* n) { n->ClassListRemove("z"); }, "<div >"},
      {"<div id=\"i\" class=\"a\" title=\"t\">", [](Node* n) { n->ClassListAdd("k"); },
       "<div id=\"i\" class=\"a k\" title=\"t\">"},
      {"<div class=\"a\" id=\"i\" class=\"b\">", [](Node* n) { n->ClassListAdd("k"); },
       "<div id=\"i\" class=\"b k\">"},
  };
  for (const auto& c : cases) {
    Document doc;
    Node* n = doc.NewNode(c.tok);
    c.edit(n);
    EXPECT_EQ(n->token, c.after) << c.tok;
  }
}

TEST(Attributes, ClassList) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<div class=\"a  b\">", {"a", "", "b"}},
      {"<div>", {""}},
      {"<div class=\"\">", {""}},
      {"<div class=\" x \">", {"x"}},
      {"<div class=a>", {""}},
  };
  for (const auto& [tok, classes] : cases) {
    Document doc;
    EXPECT_EQ(doc.NewNode(tok)->ClassList(), classes) << tok;
  }
}

TEST(Print, InnerAndOuter) {
  auto doc = LoadHTML("<div>x<b>y</b></div>");
  Node* div = doc->Root()->QuerySelector("div");
  EXPECT_EQ(div->InnerHTML(), "x<b>y</b>");
  EXPECT_EQ(div->OuterHTML(), "<div>x<b>y</b></div>");
  EXPECT_EQ(doc->Root()->OuterHTML(), doc->Root()->InnerHTML());
  EXPECT_EQ(doc->Root()->OuterHTML(), "<div>x<b>y</b></div>");
  // Other kinds: the token and what the node holds.
  Node* text = div->Children[0];
  EXPECT_EQ(text->OuterHTML(), "x");
  auto br = LoadHTML("<br><!--c-->");
  EXPECT_EQ(br->Root()->QuerySelector("br")->OuterHTML(), "<br>");
}

TEST(Print, UnclosedElementGoesOnWithItselfAsCloseNode) {
  auto doc = LoadHTML("<div><p>text</div>");
  Node* div = doc->Root()->QuerySelector("div");
  ::testing::internal::CaptureStdout();
  std::string outer = div->OuterHTML();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parse Error: Unclosed tag in <div>\n");
  EXPECT_EQ(outer, "<div><p>text</div><div>");
}

TEST(Edit, SetInnerHTML) {
  auto doc = LoadHTML("<p>x</p>");
  Node* p = doc->Root()->QuerySelector("p");
  Node* oldText = p->Children[0];
  p->SetInnerHTML("<b>y</b>");
  EXPECT_EQ(print(*doc), "<p><b>y</b></p>");
  Node* b = doc->Root()->QuerySelector("b");
  EXPECT_EQ(b->Parent, p);
  EXPECT_EQ(b->doc, doc.get());
  EXPECT_EQ(oldText->token, "x") << "the detached child stays readable";
  // End tags beyond the new content stay with p.
  p->SetInnerHTML("a</i></u>");
  EXPECT_EQ(print(*doc), "<p>a</i></u></p>");
  EXPECT_EQ(p->Children.size(), 5u);
  p->SetInnerHTML("");
  EXPECT_EQ(print(*doc), "<p></p>");
}

TEST(Edit, SetOuterHTML) {
  {
    auto doc = LoadHTML("<style>a{}</style><p>x</p>");
    Node* style = doc->Root()->QuerySelector("style");
    style->SetOuterHTML("");
    EXPECT_EQ(print(*doc), "<p>x</p>");
    EXPECT_EQ(style->token, "") << "detached, still readable";
  }
  {
    auto doc = LoadHTML("<div><slot></slot></div>");
    Node* slot = doc->Root()->QuerySelector("slot");
    Node* div = doc->Root()->QuerySelector("div");
    slot->SetOuterHTML("<b>x</b>");
    EXPECT_EQ(print(*doc), "<div><b>x</b></div>");
    Node* b = doc->Root()->QuerySelector("b");
    EXPECT_EQ(b->Parent, div);
    EXPECT_EQ(div->QuerySelector("b"), b);
    EXPECT_EQ(slot->token, "<b>x</b>") << "the old node keeps the markup it was given";
  }
  {
    auto doc = LoadHTML("<block>A</block><block>B</block><block>C</block>");
    for (;;) {
      Node* block = doc->Root()->QuerySelector("block");
      if (block->TagName().empty()) break;
      block->SetOuterHTML(block->InnerHTML());
    }
    EXPECT_EQ(print(*doc), "ABC");
  }
  {
    // Parsed with the rest of the parent: the new start tag takes in the siblings after it.
    auto doc = LoadHTML("<div><i>a</i><u>b</u></div>");
    Node* i = doc->Root()->QuerySelector("i");
    Node* u = doc->Root()->QuerySelector("u");
    i->SetOuterHTML("<em>");
    EXPECT_EQ(print(*doc), "<div><em><u>b</u></div>");
    EXPECT_EQ(doc->Root()->QuerySelector("u")->Parent, doc->Root()->QuerySelector("em"));
    EXPECT_NE(doc->Root()->QuerySelector("u"), u) << "every sibling is a new node";
    EXPECT_EQ(u->OuterHTML(), "<u>b") << "the old sibling stays readable, without its end tag";
  }
}

TEST(Edit, SetOuterHTMLOfUnclosedElementReplacesAllAfterIt) {
  auto doc = LoadHTML("<ul><li>a<li>b</ul><p>");
  Node* li = doc->Root()->QuerySelector("li");
  ::testing::internal::CaptureStdout();
  li->SetOuterHTML("<li>z</li>");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parse Error: Unclosed tag in <li>\n");
  EXPECT_EQ(print(*doc), "<ul><li>z</li>");
}

TEST(Edit, Remove) {
  {
    auto doc = LoadHTML("<div><script>x()</script><p>y</p></div>");
    Node* script = doc->Root()->QuerySelector("script");
    Node* p = doc->Root()->QuerySelector("p");
    script->Remove();
    EXPECT_EQ(print(*doc), "<div><p>y</p></div>");
    EXPECT_EQ(doc->Root()->QuerySelector("p"), p) << "the rest of the tree is untouched";
    EXPECT_EQ(script->OuterHTML(), "<script>x()") << "detached: token and content, no end tag";
    script->Remove();  // no longer held: nothing happens
    EXPECT_EQ(print(*doc), "<div><p>y</p></div>");
  }
  {
    auto doc = LoadHTML("<ul><li>a<li>b</ul>");
    Node* li = doc->Root()->QuerySelector("li");
    ::testing::internal::CaptureStdout();
    li->Remove();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parse Error: Unclosed tag in <li>\n");
    EXPECT_EQ(print(*doc), "<ul>");
  }
  {
    // Other kinds: only the node goes.
    auto doc = LoadHTML("<p>a<br>b</p>");
    doc->Root()->QuerySelector("br")->Remove();
    EXPECT_EQ(print(*doc), "<p>ab</p>");
    doc->Root()->QuerySelector("p")->Children[0]->Remove();
    EXPECT_EQ(print(*doc), "<p>b</p>");
  }
}

TEST(Edit, DetachedAndParentlessNodesNeverCrash) {
  auto doc = LoadHTML("<div><p>x</p></div><i>y</i>");
  Node* p = doc->Root()->QuerySelector("p");
  Node* i = doc->Root()->QuerySelector("i");
  doc->Root()->QuerySelector("div")->Remove();
  EXPECT_EQ(print(*doc), "<i>y</i>");
  // p is still in the detached div; its operations work on the detached subtree.
  EXPECT_EQ(p->OuterHTML(), "<p>x</p>");
  p->SetAttribute("id", "q");
  EXPECT_EQ(p->OuterHTML(), "<p id=\"q\">x</p>");
  // The whole detached div now: SetOuterHTML keeps the markup on the node itself.
  Node* div = p->Parent;
  div->SetOuterHTML("<em>z</em>");
  EXPECT_EQ(div->OuterHTML(), "<em>z</em>");
  div->Remove();
  EXPECT_EQ(print(*doc), "<i>y</i>");
  EXPECT_EQ(i->OuterHTML(), "<i>y</i>");

  // The root and the empty result nodes have no parent.
  Node* missing = doc->Root()->QuerySelector("layout");
  missing->Remove();
  missing->SetOuterHTML("<x>");
  missing->SetInnerHTML("<b>c</b>");
  EXPECT_EQ(missing->QuerySelector("b")->InnerHTML(), "c");
  EXPECT_EQ(print(*doc), "<i>y</i>");
  doc->Root()->Remove();
  EXPECT_EQ(print(*doc), "<i>y</i>");

  // A node built outside any document.
  Node loose;
  loose.token = "<p>";
  EXPECT_EQ(loose.QuerySelector("b")->token, "");
  loose.SetInnerHTML("<b>1</b>");
  EXPECT_EQ(loose.OuterHTML(), "<p><b>1</b>");
}

TEST(Edit, PrintingAfterASequenceOfEdits) {
  auto doc = LoadHTML("<div class=\"c\"><img src=\"a\" webp><p>t</p></div>");
  Node* img = doc->Root()->QuerySelector("img");
  img->SetAttribute("src", "b.webp");
  EXPECT_EQ(print(*doc), "<div class=\"c\"><img src=\"b.webp\" webp><p>t</p></div>");
  img->RemoveAttribute("webp");
  EXPECT_EQ(print(*doc), "<div class=\"c\"><img src=\"b.webp\"><p>t</p></div>");
  for (Node* n : doc->Root()->QuerySelectorAll("*")) n->ClassListAdd("K");
  EXPECT_EQ(print(*doc),
            "<div class=\"c K\"><img src=\"b.webp\" class=\"K\"><p class=\"K\">t</p></div>");
  doc->Root()->QuerySelector("p")->SetInnerHTML("<b>u</b>");
  EXPECT_EQ(print(*doc),
            "<div class=\"c K\"><img src=\"b.webp\" class=\"K\"><p class=\"K\"><b>u</b></p></div>");
  doc->Root()->QuerySelector(".K")->QuerySelector("img")->Remove();
  EXPECT_EQ(print(*doc), "<div class=\"c K\"><p class=\"K\"><b>u</b></p></div>");
}

}  // namespace
}  // namespace gen::domquery
