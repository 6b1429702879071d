#include "gen/domquery/htmlquery.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "gen/domquery/literal_tokenizer.h"

namespace gen::domquery {
namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
  std::string input;
  Tokens tokens;
};

TEST(TokenList, SplitsAsTheRulesSay) {
  const std::vector<TokenCase> cases = {
      {"", {""}},
      {"text only", {"text only"}},
      {"<p>x</p>", {"", "<p>", "x", "</p>", ""}},
      {"<a><b></b></a>", {"", "<a>", "", "<b>", "", "</b>", "", "</a>", ""}},
      {"<style>p > a{}</style>", {"", "<style>", "p > a{}", "</style>", ""}},
      {"<script>if (a<b) go()</script>", {"", "<script>", "if (a<b) go()", "</script>", ""}},
      {"<p><?= x ?></p>", {"", "<p>", "<?= x ?>", "</p>", ""}},
      {"abc<?= x ?>def<b>", {"abc<?= x ?>def", "<b>", ""}},
      {"<a href=\"<?= u ?>\">x</a>", {"", "<a href=\"<?= u ?>\">", "x", "</a>", ""}},
      {"<a href=x?>y</a>", {"", "<a href=x?>y", "</a>", ""}},
      {"a < b <i>x</i>", {"a ", "< b ", "<i>", "x", "</i>", ""}},
      {"<!-- a > b -->", {"", "<!-- a >", " b -->", ""}},
      {"<p>1/2</p>", {"", "<p>", "1/2", "</p>", ""}},
      {"x<", {"x", "<"}},
      {"<", {"", "<"}},
      {">x", {">", "x"}},
      {"caf\xc3\xa9 <b>\xe2\x82\xac</b>", {"caf\xc3\xa9 ", "<b>", "\xe2\x82\xac", "</b>", ""}},
      // The byte after an end marker always comes back as ">".
      {"<style>a</styleX b", {"", "<style>", "a", "</style>", " b"}},
      {"<style>a</style", {"", "<style>", "a</style"}},
      {"<script>a</script!", {"", "<script>", "a", "</script>", ""}},
      // A script body ends at "</style" too; a style body does not end at "</script".
      {"<script>a</style>b</script>", {"", "<script>", "a", "</style>", "b", "", "</script>", ""}},
      {"<style>a</script>b</style>", {"", "<style>", "a</script>b", "</style>", ""}},
      // Capitals end no body.
      {"<style>a</STYLE>b", {"", "<style>", "a</STYLE>b"}},
      // Raw text follows any token that contains the start marker, text included.
      {"<?x <style ?>a<b>", {"<?x <style ?>a", "<b>"}},
      {"<p title=\"<style\">a>b</style>", {"", "<p title=\"", "<style\">", "a>b", "</style>", ""}},
      // A start tag cut short by "<" still starts a body, which then begins with that "<".
      {"<style<b>x</style>", {"", "<style", "<b>x", "</style>", ""}},
      // Outside a body an end marker splits as well, with an empty body before it.
      {"<p></style>", {"", "<p>", "", "", "</style>", ""}},
      {"<?a </script ?>b", {"<?a ", "</script>", "?>b"}},
      // "?>" never ends a token; "<?" never starts one.
      {"<b>?>c", {"", "<b>", "?>c"}},
      {"<b><?c", {"", "<b>", "<?c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getTokenList(c.input), c.tokens) << "input: " << c.input;
    EXPECT_EQ(testing::literalTokenList(c.input), c.tokens) << "literal, input: " << c.input;
  }
}

TEST(TokenList, BodyEndsRightAfterItsStartTag) {
  // The marker check happens at the byte after the marker, also when the body is empty.
  EXPECT_EQ(getTokenList("<style></style>"), (Tokens{"", "<style>", "", "</style>", ""}));
  EXPECT_EQ(getTokenList("<script></script><p>"),
            (Tokens{"", "<script>", "", "</script>", "", "<p>", ""}));
  // Two bodies in a row, with markers of the other kind in between.
  EXPECT_EQ(getTokenList("<script>1</script><style>2</script>3</style><script>4</style>"),
            (Tokens{"", "<script>", "1", "</script>", "", "<style>", "2</script>3", "</style>", "",
                    "<script>", "4", "</style>", ""}));
}

struct KindCase {
  std::string tok;
  std::string kind;
  std::string tagName;
};

TEST(Token, KindsAndTagNames) {
  const std::vector<KindCase> cases = {
      {"", "text", ""},
      {"<", "text", ""},
      {"x", "text", ""},
      {"<p>", "open", "p"},
      {"</p>", "close", "/p"},
      {"<!-- x -->", "comment", "!--"},
      {"<!DOCTYPE html>", "comment", "!DOCTYPE"},
      {"<?= x ?>", "text", "?="},
      {" p", "text", "p"},
      {" em", "text", "em"},
      {"1/2", "text", "/2"},
      {"<br>", "selfclosing", "br"},
      {"<br />", "selfclosing", "br"},
      {"<br/>", "open", "br/"},
      {"<BR>", "open", "BR"},
      {"<img\nsrc=\"a\">", "open", "img\nsrc=\"a\""},
      {"<img src=\"a\">", "selfclosing", "img"},
      {"<path d=\"x\"/>", "open", "path"},
      {"< b ", "open", ""},
      {"<a href=x?>y", "open", "a"},
      {"<input", "selfclosing", "input"},
      {"<x-y\tz>", "open", "x-y\tz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getTokType(c.tok), c.kind) << c.tok;
    EXPECT_EQ(getTagName(c.tok), c.tagName) << c.tok;
  }
}

TEST(Token, VoidNamesAreExactAndLowerCase) {
  for (std::string name : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                           "meta", "param", "source", "track", "wbr"}) {
    EXPECT_TRUE(isSelfClosing("<" + name + ">")) << name;
    EXPECT_FALSE(isSelfClosing("<" + name + "x>")) << name;
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(isSelfClosing("<" + upper + ">")) << name;
  }
  for (std::string other : {"<p>", "<div>", "<source", "<brr>", "<b>", "<im>", "<"}) {
    EXPECT_EQ(isSelfClosing(other), other == "<source") << other;
  }
}

// The token list of a tree in depth-first order.
Tokens walk(const Node* n) {
  Tokens out;
  std::function<void(const Node*)> rec = [&](const Node* node) {
    for (const Node* c : node->Children) {
      out.push_back(c->token);
      rec(c);
    }
  };
  rec(n);
  return out;
}

// Invariants 1 and 3 for the tree under root, and that no node but "open" or the root has
// children.
void expectInvariants(const Node* root, const Tokens& tokList) {
  EXPECT_EQ(walk(root), tokList);
  std::function<void(const Node*)> rec = [&](const Node* node) {
    for (const Node* c : node->Children) {
      EXPECT_EQ(c->Parent, node) << c->token;
      if (!c->Children.empty()) { EXPECT_EQ(getTokType(c->token), "open") << c->token; }
      rec(c);
    }
  };
  rec(root);
}

TEST(Tree, PlacesTokensByKind) {
  auto doc = LoadHTML("<p>x</p>");
  Node* root = doc->Root();
  EXPECT_EQ(root->token, "");
  EXPECT_EQ(root->Parent, nullptr);
  ASSERT_EQ(root->Children.size(), 4u);
  EXPECT_EQ(root->Children[0]->token, "");
  EXPECT_EQ(root->Children[1]->token, "<p>");
  ASSERT_EQ(root->Children[1]->Children.size(), 1u);
  EXPECT_EQ(root->Children[1]->Children[0]->token, "x");
  EXPECT_EQ(root->Children[2]->token, "</p>");
  EXPECT_EQ(root->Children[3]->token, "");

  auto empty = LoadHTML("");
  ASSERT_EQ(empty->Root()->Children.size(), 1u);
  EXPECT_EQ(empty->Root()->Children[0]->token, "");

  // </b> is the sibling directly after b inside a; </a> directly after a in the root.
  auto nested = LoadHTML("<a><b></b></a>");
  Node* a = nested->Root()->Children[1];
  ASSERT_EQ(a->token, "<a>");
  ASSERT_EQ(a->Children.size(), 4u);
  EXPECT_EQ(a->Children[1]->token, "<b>");
  EXPECT_EQ(a->Children[2]->token, "</b>");
  EXPECT_EQ(nested->Root()->Children[2]->token, "</a>");

  // Void, comment and text nodes hold nothing; the next end tag closes whatever is open.
  auto mixed = LoadHTML("<ul><li>a<br><!--c--><li>b</ul>");
  Node* ul = mixed->Root()->Children[1];
  ASSERT_EQ(ul->Children.size(), 2u);  // "", the first li, which holds the rest
  Node* li = ul->Children[1];
  EXPECT_EQ(li->token, "<li>");
  EXPECT_EQ(walk(li), (Tokens{"a", "<br>", "", "<!--c-->", "", "<li>", "b", "</ul>", ""}));
}

TEST(Tree, StrayEndTagsStayInTheRootInOrder) {
  const std::string html = "</div>a</p><b>x</b></i>";
  auto doc = LoadHTML(html);
  Tokens top;
  for (const Node* c : doc->Root()->Children) top.push_back(c->token);
  EXPECT_EQ(top, (Tokens{"", "</div>", "a", "</p>", "", "<b>", "</b>", "", "</i>", ""}));
  EXPECT_EQ(doc->Root()->InnerHTML(), html);
}

TEST(Tree, BuildTreeMatchesLoadHTML) {
  const std::string html = "<div><p>text</div></div><style>a</style>";
  Document doc;
  Node* root = buildTree(doc, getTokenList(html));
  EXPECT_NE(root, doc.Root());
  EXPECT_EQ(root->doc, &doc);
  expectInvariants(root, getTokenList(html));
  EXPECT_EQ(walk(root), walk(LoadHTML(html)->Root()));
}

struct CloseCase {
  std::string html;
  std::string selector;  // first element with this tag name
  std::string closeToken;
  std::string output;  // what getCloseNode writes
  bool self;           // the node itself comes back
};

TEST(CloseNode, NextSiblingOrDiagnostic) {
  const std::vector<CloseCase> cases = {
      {"<div>x</div>", "div", "</div>", "", false},
      {"<div><p>text</div>", "div", "<div>", "Parse Error: Unclosed tag in <div>\n", true},
      {"<div><p>text</div>", "p", "</div>", "", false},
      {"<svg><path d=\"x\"/></svg>", "svg", "<svg>", "Parse Error: Unclosed tag in <svg>\n", true},
      {"<svg><path d=\"x\"/></svg>", "path", "</svg>", "", false},
      {"a < b <i>x</i>", "", "< b ", "Parse Error: Unclosed tag in < b \n", true},
      // An end tag of another name closes it.
      {"<p><b>x</p>", "b", "</p>", "", false},
  };
  for (const auto& c : cases) {
    auto doc = LoadHTML(c.html);
    Node* node = nullptr;
    for (Node* n : doc->Root()->QuerySelectorAll("*")) {
      if (n->TagName() == c.selector) {
        node = n;
        break;
      }
    }
    ASSERT_NE(node, nullptr) << c.html;
    ::testing::internal::CaptureStdout();
    Node* close = getCloseNode(node);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output) << c.html;
    EXPECT_EQ(close->token, c.closeToken) << c.html;
    EXPECT_EQ(close == node, c.self) << c.html;
  }
}

TEST(CloseNode, NonOpenAndDetachedGiveNewEmptyNodes) {
  auto doc = LoadHTML("<p>a<br>b<!--c--></p><div>d</div>");
  for (Node* n : {doc->Root()->Children[0], doc->Root()->Children[1]->Children[1],
                  doc->Root()->Children[2]}) {
    ::testing::internal::CaptureStdout();
    Node* close = getCloseNode(n);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << n->token;
    EXPECT_EQ(close->token, "");
    EXPECT_EQ(close->Parent, nullptr);
    EXPECT_TRUE(close->Children.empty());
    EXPECT_EQ(close->doc, doc.get()) << "empty nodes live in the document's arena";
  }
  // A div that its parent no longer holds: no diagnostic, an empty close node.
  Node* div = doc->Root()->QuerySelector("div");
  std::vector<Node*>& top = doc->Root()->Children;
  top.erase(std::find(top.begin(), top.end(), div));
  ::testing::internal::CaptureStdout();
  Node* close = getCloseNode(div);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(close->token, "");
  EXPECT_NE(close, div);
}

// Deterministic inputs built from the fragments that steer the tokenizer.
std::string generatedMarkup(std::uint64_t seed, std::size_t pieces) {
  static const char* const kPieces[] = {"<",         ">",
                                        "<?",        "?>",
                                        "?",         "</style",
                                        "</script",  "<style",
                                        "<script",   "<style>",
                                        "<script>",  "</style>",
                                        "</script>", "<p>",
                                        "</p>",      "<br>",
                                        "<br/>",     "<img src=\"a\">",
                                        "<!--",      "-->",
                                        " ",         "x",
                                        "\"",        "=",
                                        "/",         "<div class=\"a b\">",
                                        "</div>",    "\xc3\xa9",
                                        "<?= v ?>",  "\n",
                                        "<STYLE>",   "</SCRIPT>",
                                        "</"};
  std::uint64_t x = seed | 1;
  std::string out;
  for (std::size_t k = 0; k < pieces; ++k) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    out += kPieces[(x * 0x2545F4914F6CDD1DULL >> 33) % std::size(kPieces)];
  }
  return out;
}

TEST(Tree, InvariantsAndPrintingOnGeneratedMarkup) {
  for (std::uint64_t seed = 1; seed <= 303; ++seed) {
    // Many short texts, then three long ones (tens of kilobytes).
    const std::string html = generatedMarkup(seed, seed <= 300 ? 5 + seed % 200 : 20000);
    const Tokens tokens = getTokenList(html);
    ASSERT_EQ(tokens, testing::literalTokenList(html)) << html;
    ASSERT_FALSE(tokens.empty());
    auto doc = LoadHTML(html);
    expectInvariants(doc->Root(), tokens);
    // Invariant 2: an element that was closed is followed by its end tag, an element that never
    // was is the last child of its parent; an end tag follows the element it closed, unless it
    // arrived at the top with nothing open.
    std::function<void(const Node*)> endTags = [&](const Node* node) {
      const auto& cs = node->Children;
      for (std::size_t k = 0; k < cs.size(); ++k) {
        std::string_view kind = getTokType(cs[k]->token);
        if (kind == "open" && k + 1 < cs.size()) {
          EXPECT_EQ(getTokType(cs[k + 1]->token), "close") << html;
        }
        if (kind == "close" && (k == 0 || getTokType(cs[k - 1]->token) != "open")) {
          EXPECT_EQ(node, doc->Root()) << html;
        }
        endTags(cs[k]);
      }
    };
    endTags(doc->Root());
    std::string joined;
    for (const auto& t : tokens) joined += t;
    EXPECT_EQ(doc->Root()->InnerHTML(), joined);
    EXPECT_EQ(joined, testing::literalJoined(html));
    // Only the bytes after end markers may differ from the input, and only to become ">".
    ASSERT_EQ(joined.size(), html.size());
    for (std::size_t k = 0; k < html.size(); ++k) {
      if (joined[k] != html[k]) {
        EXPECT_EQ(joined[k], '>');
        ASSERT_GE(k, 7u);
        std::string_view before(html.data(), k);
        EXPECT_TRUE(before.ends_with("</style") || before.ends_with("</script")) << html;
      }
    }
  }
}

TEST(Tree, LongStyleBodyStaysOneToken) {
  std::string body;
  for (int k = 0; k < 20000; ++k) body += "a<b>c</d></styl <script> ";
  const std::string html = "<style>" + body + "</style><p>x</p>";
  const Tokens tokens = getTokenList(html);
  ASSERT_EQ(tokens.size(), 9u);
  EXPECT_EQ(tokens[2], body);
  EXPECT_EQ(tokens[3], "</style>");
  EXPECT_EQ(tokens[5], "<p>");
}

TEST(Tree, DeepNestingNeedsNoRecursion) {
  std::string html;
  for (int k = 0; k < 200000; ++k) html += "<a>";
  auto doc = LoadHTML(html);
  EXPECT_EQ(doc->Root()->InnerHTML().size(), html.size() + 0);
  EXPECT_EQ(doc->Root()->QuerySelectorAll("a").size(), 200000u);
  EXPECT_EQ(doc->Root()->QuerySelector("#x")->token, "");
}

}  // namespace
}  // namespace gen::domquery
