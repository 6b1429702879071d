/*
 * Checks the queries, attribute reads, edits and printing of Node against exact text. The table
 * tests for attributes put one token into a fresh Document and compare what a read returns or what
 * the token becomes, while the tree tests load markup, find nodes by query, edit through them and
 * compare the text of the whole root. Printing joins the stored tokens, so a lost, moved or
 * rewritten byte gives a different string. Pointers kept from before an edit tell the nodes that
 * survive it from those that are replaced or detached.
 */
#include "gen/domquery/node.h"

#include <gtest/gtest.h>

#include "gen/domquery/htmlquery.h"

namespace gen::domquery {
namespace {

// The root's own token is empty, so its InnerHTML is the whole document as the tree holds it now;
// detached nodes do not show up in it.
std::string print(const Document& doc) { return doc.Root()->InnerHTML(); }

struct QueryCase {
  std::string html;
  std::string selector;
  std::string outer;  // OuterHTML of the result, "" for the empty result
};

TEST(Query, SelectorFindsFirstMatchInDocumentOrder) {
  // A selector is one name and not a path: ".a b" asks for a single class spelled "a b", which no
  // entry can be once the value is split at blanks, so it misses. The nested div of the first case
  // wins over its later sibling because a node's content is walked before what follows the node.
  const std::vector<QueryCase> cases = {
      {"<p><div>1</div></p><div>2</div>", "div", "<div>1</div>"},
      {"<p> em</p><em>x</em>", "em", "<em>x</em>"},
      {"<div id=\"x\">a</div>", "#x", "<div id=\"x\">a</div>"},
      {"<div class=\"a b\">a</div>", ".b", "<div class=\"a b\">a</div>"},
      {"<div class=\"a b\">a</div>", ".a b", ""},
      {"<i>a</i><div class=\"a  b\">c</div>", ".", "<i>a</i>"},  // an empty class entry
      {"<p id=\"y\">a</p><b>b</b>", "#", "<b>b</b>"},            // the empty id of b
      {"<br><img src=\"a\">", "img", "<img src=\"a\">"},
      {"<p>a</p><!--p--></p>", "/p", ""},  // end tags, comments and text never match
      {"<DIV>a</DIV>", "div", ""},
      {"<x><y><z>q</z></y></x>", "z", "<z>q</z>"},
      {"<body>no layout here</body>", "layout", ""},
  };
  for (const auto& c : cases) {
    auto doc = LoadHTML(c.html);
    // A miss makes a new node in the document's arena, so the count taken before the query must
    // have grown afterwards.
    const std::size_t before = doc->NodeCount();
    Node* found = doc->Root()->QuerySelector(c.selector);
    EXPECT_EQ(found->OuterHTML(), c.outer) << c.html << " / " << c.selector;
    // A hit prints at least its own token, so an empty expected text stands for a miss and selects
    // the checks on the empty result node.
    if (c.outer.empty()) {
      EXPECT_EQ(found->TagName(), "");
      EXPECT_EQ(found->InnerHTML(), "");
      EXPECT_EQ(found->Parent, nullptr);
      EXPECT_EQ(found->doc, doc.get());
      EXPECT_GT(doc->NodeCount(), before);
    }
  }
}

// The walk starts with the children of the node it is called on. From the outer div the first hit
// is therefore the inner one, and from the inner div only text is left, which gives the empty
// node.
TEST(Query, SelectorSkipsTheStartingNode) {
  auto doc = LoadHTML("<div><div>inner</div></div>");
  Node* outer = doc->Root()->QuerySelector("div");
  EXPECT_EQ(outer->QuerySelector("div")->InnerHTML(), "inner");
  Node* inner = outer->QuerySelector("div");
  EXPECT_EQ(inner->QuerySelector("div")->token, "");
}

// Tokens are compared as a list, so a wrong order or a node listed twice or left out fails the
// case.
struct AllCase {
  std::string html;
  std::string selector;
  std::vector<std::string> tokens;
};

TEST(Query, AllListsElementsInDocumentOrder) {
  // QuerySelectorAll compares str with tag names alone, so ".a" and "#a" find nothing here, unlike
  // in QuerySelector. The name test and the "*" test each add the node, which is why a tag named
  // "*" appears twice. In the second case the order is outer a, inner a, then the unclosed a at
  // the end.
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
  // ASSERT stops the test here on a wrong size, so the index below cannot run past the end of an
  // empty list.
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0]->token, "<p>");
}

using Attrs = AttributeMap;

// The expected attributes are an ordered list of pairs, so a case also fixes the order in which
// they stand in the tag.
struct AttrCase {
  std::string tok;
  Attrs attrs;
};

TEST(Attributes, MapOfTheStartTag) {
  // Some values follow from how the reader steps. In "<a =b>" the first byte of a name is taken
  // before "=" is looked for, giving the name "=b". In "<a href=x/>" an unquoted value ends only
  // at a blank or ">", giving "x/". Where the token has no "}}" at all, "{{" is read as ordinary
  // bytes, so the quote after "{{y" still closes the value.
  const std::vector<AttrCase> cases = {
      {"<a href=\"x\" title=\"y\">", {{"href", "x"}, {"title", "y"}}},
      {"<input disabled>", {{"disabled", ""}}},
      // Values however quoted, as HTML reads them.
      {"<a href='x'>", {{"href", "x"}}},
      {"<a href=x>", {{"href", "x"}}},
      {"<span class=fa-svg>", {{"class", "fa-svg"}}},
      {"<a href=#1 id=1>", {{"href", "#1"}, {"id", "1"}}},
      {"<span class=fa-svg id=\"print-button\">", {{"class", "fa-svg"}, {"id", "print-button"}}},
      {"<script src='x.js'>", {{"src", "x.js"}}},
      {"<a title='say \"hi\"' alt=\"it's\">", {{"title", "say \"hi\""}, {"alt", "it's"}}},
      {"<a class=\" a b \">", {{"class", " a b "}}},
      {"<a x=\"a>b\" y=1>", {{"x", "a>b"}, {"y", "1"}}},
      {"<a href=\"unterminated>", {{"href", "unterminated>"}}},
      // Blanks: tab, line feed, form feed and CR separate; blanks around "=" are allowed.
      {"<a x = \"b\" y\t=\n'c'>", {{"x", "b"}, {"y", "c"}}},
      {"<a\tx=\"1\"\ny=\"2\"\fz=3\r\nw>", {{"x", "1"}, {"y", "2"}, {"z", "3"}, {"w", ""}}},
      {"<a x=\"1\"y=\"2\">", {{"x", "1"}, {"y", "2"}}},
      // Empty values, names that start with "=", names folded to lower case.
      {"<a b=>", {{"b", ""}}},
      {"<a b= c>", {{"b", "c"}}},
      {"<a =b>", {{"=b", ""}}},
      {"<A HREF=\"X\" Data-Y>", {{"href", "X"}, {"data-y", ""}}},
      // "/" before ">" is no attribute; after an unquoted value it is part of it.
      {"<img src=\"a.png\"/>", {{"src", "a.png"}}},
      {"<img src=\"a.png\" />", {{"src", "a.png"}}},
      {"<a href=x/>", {{"href", "x/"}}},
      {"<br/>", {}},
      {"<p>", {}},
      {"<p  >", {}},
      // A repeated name: the first place and value count.
      {"<a x=\"1\" y=\"2\" x=\"3\">", {{"x", "1"}, {"y", "2"}}},
      {"<a x y X>", {{"x", ""}, {"y", ""}}},
      // Template actions and "<? ?>" blocks are units: their quotes and blanks are not the tag's.
      {"<input {{if .On}}checked{{end}} name=\"n\">",
       {{"{{if .On}}checked{{end}}", ""}, {"name", "n"}}},
      {"<option {{if eq .A \"b c\"}}selected{{end}} value=\"v\">",
       {{"{{if eq .A \"b c\"}}selected{{end}}", ""}, {"value", "v"}}},
      {"<a class=\"{{if eq .A \"b\"}}on{{end}} x\" href={{.U}}>",
       {{"class", "{{if eq .A \"b\"}}on{{end}} x"}, {"href", "{{.U}}"}}},
      {"<a x=\"{{y\" z=1 w=\"{{\">",
       {{"x", "{{y"}, {"z", "1"}, {"w", "{{"}}},  // "{{" that no "}}" ends
      {"<a href=\"<?= u ?>\">", {{"href", "<?= u ?>"}}},
      {"<a <?php echo \"x=y\" ?> id=i>", {{"<?php echo \"x=y\" ?>", ""}, {"id", "i"}}},
      // The tag ends at its own ">"; text after it in the token is no attribute.
      {"<p>text", {}},
      {"<a href=x?>y", {{"href", "x?"}}},
      // Not elements: no attributes.
      {"</a href=\"x\">", {}},
      {"<!-- a=\"b\" -->", {}},
      {"text a=\"b\"", {}},
  };
  for (const auto& c : cases) {
    // Attribute reads need only the token's bytes, so the node is made directly and not loaded.
    // This also keeps a token such as the one with x="a>b" in one piece, whatever a tokenizer
    // would do at the inner ">".
    Document doc;
    Node* n = doc.NewNode(c.tok);
    EXPECT_EQ(n->AttributeList(), c.attrs) << c.tok;
  }
}

TEST(Attributes, RepeatedNamesInALongTag) {
  // More names than are compared pairwise: the first place and value still count.
  std::string tok = "<a";
  Attrs expected;
  // Names n0 to n15 are compared pairwise while the map holds fewer than 16 entries. At n16 the
  // map holds 16, so the set is filled from it and used from then on; 40 names cover both ways.
  for (int k = 0; k < 40; ++k) {
    tok += " n" + std::to_string(k);
    expected.emplace_back("n" + std::to_string(k), "");
  }
  // The repeats carry values while the first places are bare, so a later one that won would show
  // as "v0" instead of the empty text. They cover names stored before and after the switch to the
  // set.
  for (int k = 0; k < 40; k += 2)
    tok += " n" + std::to_string(k) + "=\"v" + std::to_string(k) + "\"";
  tok += " last=1>";
  expected.emplace_back("last", "1");
  Document doc;
  EXPECT_EQ(doc.NewNode(tok)->AttributeList(), expected);
}

TEST(Attributes, GetAndHas) {
  auto doc = LoadHTML("<script inline src='a.js' type=module data-x=\"\"></script>");
  Node* script = doc->Root()->QuerySelector("script");
  // A bare name and an empty quoted value both read as the empty text, as does a missing
  // attribute; only HasAttribute separates them.
  EXPECT_EQ(script->GetAttribute("inline"), "");
  EXPECT_TRUE(script->HasAttribute("inline"));
  EXPECT_EQ(script->GetAttribute("src"), "a.js");
  EXPECT_TRUE(script->HasAttribute("src"));
  EXPECT_EQ(script->GetAttribute("type"), "module");
  EXPECT_TRUE(script->HasAttribute("data-x"));
  EXPECT_FALSE(script->HasAttribute("async"));
  // Only the tag's side is folded to lower case, so a caller must pass the name in lower case:
  // "SRC" does not match src.
  EXPECT_FALSE(script->HasAttribute("SRC"));
  // The first of a repeated name counts, as for the map.
  auto dup = LoadHTML("<a id=first ID=\"second\">");
  EXPECT_EQ(dup->Root()->QuerySelector("a")->GetAttribute("id"), "first");
  // The id selector has to agree with GetAttribute on which of the two ids counts.
  EXPECT_EQ(dup->Root()->QuerySelector("#first")->TagName(), "a");
}

// One token, one edit and the complete token expected after it, so bytes the edit should leave
// alone are compared too.
struct EditCase {
  std::string tok;
  std::function<void(Node*)> edit;
  std::string after;
};

TEST(Attributes, EditsChangeOnlyWhatTheyEdit) {
  // The inner lambda copies both strings. The parameters refer to temporaries built from the
  // literals in the table, and those are gone by the time the loop runs the edit.
  auto set = [](const std::string& a, const std::string& v) {
    return [=](Node* n) { n->SetAttribute(a, v); };
  };
  auto remove = [](const std::string& a) { return [=](Node* n) { n->RemoveAttribute(a); }; };
  auto add = [](const std::string& c) { return [=](Node* n) { n->ClassListAdd(c); }; };
  auto drop = [](const std::string& c) { return [=](Node* n) { n->ClassListRemove(c); }; };
  // For "<a title=\"x >" the quoted value never closes, so the scan gives the index after the tag
  // name, 2, as the place for a new attribute. The text class="k" goes in there after an added
  // space, and the blank already at 2 separates it from title. In "<a href=x/>" the slash belongs
  // to the unquoted value, so the new id follows it and the tag ends in a plain ">".
  const std::vector<EditCase> cases = {
      // A new attribute goes before ">" or "/>"; the rest stays byte for byte.
      {"<div>", set("class", "x"), "<div class=\"x\">"},
      {"<div >", set("class", "x"), "<div class=\"x\">"},
      {"<br/>", set("class", "x"), "<br class=\"x\"/>"},
      {"<img src=\"a.png\" />", set("w", "5"), "<img src=\"a.png\" w=\"5\" />"},
      {"<a href=x/>", set("id", "i"), "<a href=x/ id=\"i\">"},
      {"<a x=\"1\">", set("y", ""), "<a x=\"1\" y>"},
      {"<p", set("id", "i"), "<p id=\"i\""},
      {"<input {{if .On}}checked{{end}} name=\"n\">", set("id", "i"),
       "<input {{if .On}}checked{{end}} name=\"n\" id=\"i\">"},
      {"<option {{if eq .A \"b\"}}selected{{end}} value=v>", set("id", "i"),
       "<option {{if eq .A \"b\"}}selected{{end}} value=v id=\"i\">"},
      // The edited value is replaced in its own quoting where that can hold it.
      {"<a  title='t'  href=\"h\"  >", set("href", "k"), "<a  title='t'  href=\"k\"  >"},
      {"<a x='1' y=2>", set("x", "3"), "<a x='3' y=2>"},
      {"<a x=1 y=2>", set("x", "3"), "<a x=3 y=2>"},
      {"<a x=1 y=2>", set("x", "a b"), "<a x=\"a b\" y=2>"},
      {"<a x y=2>", set("x", "3"), "<a x=\"3\" y=2>"},
      {"<a X=\"1\" x=\"2\">", set("x", "3"), "<a X=\"3\" x=\"2\">"},
      // A value holding a quote stays that value.
      {"<a x=\"1\">", set("x", "say \"hi\""), "<a x='say \"hi\"'>"},
      {"<a x='1'>", set("x", "it's"), "<a x=\"it's\">"},
      {"<a>", set("x", "\"it's\""), "<a x=\"&quot;it's&quot;\">"},
      // Removing takes the attribute and the blanks before it, every one of that name.
      {"<div id=\"a\">", remove("id"), "<div>"},
      {"<div id=\"a\" class=b>", remove("id"), "<div class=b>"},
      {"<div\n  id='a'\n  class=\"b\">", remove("id"), "<div\n  class=\"b\">"},
      {"<div  class='b'>", remove("id"), "<div  class='b'>"},
      {"<img webp src=\"a\" w=\"1\" webp>", remove("webp"), "<img src=\"a\" w=\"1\">"},
      // Classes: appended to the value as written.
      {"<div>", add("k"), "<div class=\"k\">"},
      {"<div class=\"a b\">", add("k"), "<div class=\"a b k\">"},
      {"<div class=\"k\">", add("k"), "<div class=\"k k\">"},
      {"<div class=\"a  b \">", add("k"), "<div class=\"a  b k\">"},
      {"<div class=\"\">", add("k"), "<div class=\"k\">"},
      {"<div class>", add("k"), "<div class=\"k\">"},
      {"<span class=fa-svg>", add("k"), "<span class=\"fa-svg k\">"},
      {"<a href=#1 id=1>", add("k"), "<a href=#1 id=1 class=\"k\">"},
      {"<span class=fa-svg id=\"print-button\">", add("k"),
       "<span class=\"fa-svg k\" id=\"print-button\">"},
      {"<p class='x'>", add("k"), "<p class='x k'>"},
      {"<div id=\"i\" class=\"a\" title=\"t\">", add("k"),
       "<div id=\"i\" class=\"a k\" title=\"t\">"},
      {"<div class=\"a\" id=\"i\" class=\"b\">", add("k"),
       "<div class=\"a k\" id=\"i\" class=\"b\">"},
      {"<div class=\"{{if .On}}on{{end}}\">", add("k"), "<div class=\"{{if .On}}on{{end}} k\">"},
      // A ">" inside a quoted value split the tag: the new class goes before that value.
      {"<a title=\"x >", add("k"), "<a class=\"k\" title=\"x >"},
      {"<a class=\"x >", add("k"), "<a class=\"k x >"},
      {"<div class=\"a b a\">", drop("a"), "<div class=\"b\">"},
      {"<div class='a  b'>", drop("b"), "<div class='a'>"},
      {"<div class=\"a\" id=\"i\">", drop("a"), "<div id=\"i\">"},
      {"<div class=\"a\">", drop("z"), "<div class=\"a\">"},
      {"<div  id='i'>", drop("z"), "<div  id='i'>"},
      // Not an element: nothing to edit.
      {"</div>", add("k"), "</div>"},
  };
  for (const auto& c : cases) {
    // Each case gets its own document and node, so no edit can carry over into the next case.
    Document doc;
    Node* n = doc.NewNode(c.tok);
    c.edit(n);
    EXPECT_EQ(n->token, c.after) << c.tok;
  }
}

// An edit and a reading agree: whatever value is set is read back, and the other attributes
// keep their values.
TEST(Attributes, SetThenGetGivesTheValue) {
  // The three tags take SetAttribute down its three ways: x has a value to replace, x is bare and
  // gains "=", and x is absent and is inserted. The values of y and z on either side show whether
  // the edit spilled over.
  const std::string tags[] = {"<a x=1 y='2' z=\"3\">", "<a y='2' x z=\"3\"/>", "<a y='2' z=\"3\">"};
  // The values force the choice of quoting: "v" can stay unquoted, a blank or "=" cannot, and a
  // value with one kind of quote is put inside the other. GetAttribute returns raw bytes and does
  // not decode entities, so a value holding both kinds would come back with "&quot;" and does not
  // fit this table.
  const std::string values[] = {"v", "a b", "say \"hi\"", "it's", "", "a=b", "<?= x ?>"};
  for (const std::string& tag : tags) {
    for (const std::string& v : values) {
      Document doc;
      Node* n = doc.NewNode(tag);
      n->SetAttribute("x", v);
      EXPECT_EQ(n->GetAttribute("x"), v) << n->token;
      EXPECT_EQ(n->GetAttribute("y"), "2") << n->token;
      EXPECT_EQ(n->GetAttribute("z"), "3") << n->token;
    }
  }
}

TEST(Attributes, ClassList) {
  // Splitting at every blank gives one entry more than there are blanks: two blanks in "a  b" give
  // three entries, and an empty or missing value gives one empty entry.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"<div class=\"a  b\">", {"a", "", "b"}},
      {"<div>", {""}},
      {"<div class=\"\">", {""}},
      {"<div class=\" x \">", {"", "x", ""}},
      {"<div class=a>", {"a"}},
      {"<div class='a\tb'>", {"a", "b"}},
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
  // The root has an empty token and no end tag, so its outer and inner text are the same.
  EXPECT_EQ(doc->Root()->OuterHTML(), doc->Root()->InnerHTML());
  EXPECT_EQ(doc->Root()->OuterHTML(), "<div>x<b>y</b></div>");
  // Other kinds: the token and what the node holds.
  Node* text = div->Children[0];
  EXPECT_EQ(text->OuterHTML(), "x");
  auto br = LoadHTML("<br><!--c-->");
  // A void tag has no end tag to look for, so it prints alone, without the following comment.
  EXPECT_EQ(br->Root()->QuerySelector("br")->OuterHTML(), "<br>");
}

TEST(Print, UnclosedElementGoesOnWithItselfAsCloseNode) {
  auto doc = LoadHTML("<div><p>text</div>");
  Node* div = doc->Root()->QuerySelector("div");
  ::testing::internal::CaptureStdout();
  // The p is never closed and the end tag of div lands below div instead of beside it. With no
  // sibling after it, div serves as its own close node and its token is printed a second time at
  // the end. The capture has to start before this call, because the search for the end tag is what
  // prints the message.
  std::string outer = div->OuterHTML();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Parse Error: Unclosed tag in <div>\n");
  EXPECT_EQ(outer, "<div><p>text</div><div>");
}

TEST(Edit, SetInnerHTML) {
  auto doc = LoadHTML("<p>x</p>");
  Node* p = doc->Root()->QuerySelector("p");
  // Taken before the edit, as no query can reach this node once it is detached.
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
  // Only the children are dropped. The start tag is p's own token and the end tag is p's sibling,
  // so both remain.
  p->SetInnerHTML("");
  EXPECT_EQ(print(*doc), "<p></p>");
}

TEST(Edit, SetOuterHTML) {
  {
    auto doc = LoadHTML("<style>a{}</style><p>x</p>");
    Node* style = doc->Root()->QuerySelector("style");
    // The tokens of the node and of its end tag are emptied and its children dropped, so when the
    // parent's text is read again nothing of the element is left.
    style->SetOuterHTML("");
    EXPECT_EQ(print(*doc), "<p>x</p>");
    EXPECT_EQ(style->token, "") << "detached, still readable";
  }
  {
    auto doc = LoadHTML("<div><slot></slot></div>");
    Node* slot = doc->Root()->QuerySelector("slot");
    // The div may be looked up before the edit and used after it: SetOuterHTML on slot rebuilds
    // the children of div, not div itself.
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
    // Each round unwraps the first block, giving "A" and two blocks, then "AB" and one, then
    // "ABC". The query must be repeated every time, because the edit replaces all siblings with
    // new nodes and an older pointer would be detached. The miss at the end returns a node with an
    // empty name, never null, and that ends the loop.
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
    // The content and end tag of i are dropped, so div's text becomes "<em><u>b</u>" before it is
    // read again. Nothing closes em, and u becomes its child.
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
  // Everything after the first li was read as its content, including the end tag of ul and the p,
  // so all of it is replaced. Here the close node is li itself: SetOuterHTML has to empty the
  // close token before it stores the new markup, or it would wipe that markup.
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
    // The same pointer comes back because Remove only takes entries out of the parent's list,
    // while SetOuterHTML makes new siblings.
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
    // The second li and the end tag of ul were read as content of the first li, so they leave the
    // tree with it.
    EXPECT_EQ(print(*doc), "<ul>");
  }
  {
    // Other kinds: only the node goes.
    auto doc = LoadHTML("<p>a<br>b</p>");
    // With no end tag to find, the only entry erased is br. The texts on both sides remain two
    // nodes, so removing the first child below takes "a" and leaves "b".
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
  // Only div and its end tag leave the root's list. The div still holds p and p's end tag, so p
  // prints in full afterwards.
  doc->Root()->QuerySelector("div")->Remove();
  EXPECT_EQ(print(*doc), "<i>y</i>");
  // p is still in the detached div; its operations work on the detached subtree.
  EXPECT_EQ(p->OuterHTML(), "<p>x</p>");
  p->SetAttribute("id", "q");
  EXPECT_EQ(p->OuterHTML(), "<p id=\"q\">x</p>");
  // The whole detached div now: SetOuterHTML keeps the markup on the node itself.
  Node* div = p->Parent;
  // The Parent pointer of div still names the root, but the root no longer holds div. SetOuterHTML
  // therefore stops after storing the markup as the token and reads nothing into the tree; Remove
  // likewise finds nothing to erase.
  div->SetOuterHTML("<em>z</em>");
  EXPECT_EQ(div->OuterHTML(), "<em>z</em>");
  div->Remove();
  EXPECT_EQ(print(*doc), "<i>y</i>");
  EXPECT_EQ(i->OuterHTML(), "<i>y</i>");

  // The root and the empty result nodes have no parent.
  Node* missing = doc->Root()->QuerySelector("layout");
  missing->Remove();
  missing->SetOuterHTML("<x>");
  // The empty result node can take content of its own. It shares the arena but has no parent, so
  // the document's text stays the same.
  missing->SetInnerHTML("<b>c</b>");
  EXPECT_EQ(missing->QuerySelector("b")->InnerHTML(), "c");
  EXPECT_EQ(print(*doc), "<i>y</i>");
  // The root has no parent, so Remove returns without touching its children.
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
  // Removal goes by attribute name, so the bare webp goes while the same letters inside the value
  // of src stay.
  img->RemoveAttribute("webp");
  EXPECT_EQ(print(*doc), "<div class=\"c\"><img src=\"b.webp\"><p>t</p></div>");
  // The list is complete before the first edit, and adding a class rewrites tokens without
  // changing any Children, so every pointer in it stays valid through the loop.
  for (Node* n : doc->Root()->QuerySelectorAll("*")) n->ClassListAdd("K");
  EXPECT_EQ(print(*doc),
            "<div class=\"c K\"><img src=\"b.webp\" class=\"K\"><p class=\"K\">t</p></div>");
  doc->Root()->QuerySelector("p")->SetInnerHTML("<b>u</b>");
  EXPECT_EQ(print(*doc),
            "<div class=\"c K\"><img src=\"b.webp\" class=\"K\"><p class=\"K\"><b>u</b></p></div>");
  // By now all three elements carry K. The div comes first in document order, so it is the one
  // found, and img is then looked up below it.
  doc->Root()->QuerySelector(".K")->QuerySelector("img")->Remove();
  EXPECT_EQ(print(*doc), "<div class=\"c K\"><p class=\"K\"><b>u</b></p></div>");
}

}  // namespace
}  // namespace gen::domquery
