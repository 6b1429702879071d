#include "gen/css.h"

#include <gtest/gtest.h>

#include <string>

namespace gen {
namespace {

cssRule R(std::string sel, std::string blk) { return {"rule", std::move(sel), std::move(blk), {}}; }
cssRule M(std::string sel, cssRuleList rules) { return {"media", std::move(sel), "", std::move(rules)}; }
cssRule X(std::string sel, std::string blk) { return {"", std::move(sel), std::move(blk), {}}; }

// A readable form for failure messages.
std::string show(const cssRuleList& list) {
  std::string out;
  for (const cssRule& r : list) {
    out += "[" + r.typeOf + "|" + r.selector + "|" + r.block;
    if (!r.ruleList.empty()) out += "|" + show(r.ruleList);
    out += "]";
  }
  return out;
}

TEST(Clean, CollapsesWhiteSpaceThenDeletesComments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a /* x */ b", "a  b"},             // comment deleted after the collapse: two spaces stay
      {"a\t\n\r\f  b", "a b"},             // one run of the five white-space bytes
      {"a\vb \v c", "a\vb \v c"},          // vertical tab is not collapsed
      {"\n\na{x:1}\n", " a{x:1} "},        // runs at both ends become one space each
      {"/* } */a{x:1}", "a{x:1}"},         // a comment may hide a brace
      {"a/*1*/b/*2*/c", "abc"},            // shortest match, each comment separately
      {"/*/ x */y", "y"},                  // the "*" of "/*" does not end the comment
      {"/**/", ""},                        // empty comment
      {"a/* open", "a/* open"},            // an unclosed comment stays
      {"a/*\n*/b", "ab"},                  // line breaks inside a comment collapse first
      {"x*/y/*z", "x*/y/*z"},              // a close before the only opening is no comment
      {"\xc2\xa0" "caf\xc3\xa9", "\xc2\xa0" "caf\xc3\xa9"},  // non-ASCII bytes untouched
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    clean(s);
    EXPECT_EQ(s, c.want) << "input: " << c.in;
  }
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\va\v", "a"},
      {"\xc2\xa0" "a" "\xc2\x85", "a"},          // U+00A0, U+0085
      {"\xe2\x80\x83" "a" "\xe3\x80\x80", "a"},  // U+2003, U+3000
      {"\xe1\x9a\x80" "a" "\xe2\x81\x9f", "a"},  // U+1680, U+205F
      {"a\xe2\x80\xa8\xe2\x80\xaf", "a"},        // U+2028, U+202F
      {"\xe2\x80\x8b" "a", "\xe2\x80\x8b" "a"},  // U+200B is no white space
      {"a\xc3\xa9", "a\xc3\xa9"},
      {" ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << "input: " << c.in;
}

TEST(ToRuleList, ParsesAtTheBracesOfDepthOne) {
  struct Case {
    std::string in;
    cssRuleList want;
  } cases[] = {
      {"a{x:1}b{y:2}", {R("a", "x:1"), R("b", "y:2")}},
      {".a { color: red; }", {R(".a", " color: red; ")}},
      {"@media print{ .a{x:1} }", {M("@media print", {R(".a", "x:1")})}},
      {"@keyframes k{from{x:0}to{x:1}}", {R("@keyframes k", "from{x:0}to{x:1}")}},
      {"@import url(a.css); .a{x:1}", {R("@import url(a.css); .a", "x:1")}},
      {"", {}},
      {"a b c", {}},
      {"a{x}b{", {R("a", "x")}},
      {"a{x}}b{y}", {R("a", "x")}},  // the stray brace makes the depth negative for good
      {"a{x:1/*c*/}", {R("a", "x:1")}},
      {"/* } */a{x:1}", {R("a", "x:1")}},
      {"a /* x */ b{c:d}", {R("a  b", "c:d")}},
      {"@media print{}", {M("@media print", {})}},
      {"@media a{@media b{.x{y:1}}}", {M("@media a", {M("@media b", {R(".x", "y:1")})})}},
      // A media body is cleaned again: the double space goes, and so does a comment that the
      // first deletion formed ("//**/*x*/" -> "/*x*/").
      {"@media p{a /* x */ b{c:d}}", {M("@media p", {R("a b", "c:d")})}},
      {"@media p{//**/*x*/a{b}}", {M("@media p", {R("a", "b")})}},
      {"@media p{a{b}c{", {}},          // an unclosed media body loses the whole block
      {"@media p{a{b}c}d{e}", {M("@media p", {R("a", "b")}), R("d", "e")}},  // "c" dropped
      {"\va\xe2\x80\x83{x}", {R("a", "x")}},  // the trim knows vertical tab and U+2003
      {"x{content:'\xc3\xbc'}", {R("x", "content:'\xc3\xbc'")}},
      {"a{b{c}d}", {R("a", "b{c}d")}},  // nested braces stay in the block
      // Text collected below depth 0 joins the next entry: "}" and "b" go to the block text,
      // "{" brings the depth back to 0 and starts the selector text.
      {"}b{c{d}}", {R("{c", "}bd")}},
      {"}b{@media{c{d}}}", {M("{@media", {})}},
      {"x{}", {R("x", "")}},
  };
  for (const Case& c : cases) {
    cssRuleList got = toRuleList(c.in);
    EXPECT_EQ(got, c.want) << "input: " << c.in << "\n got: " << show(got)
                           << "\nwant: " << show(c.want);
  }
}

TEST(ScopeSelectors, FourCases) {
  const std::string cls = "AbCdEfGh";
  struct Case {
    std::string selector, want;
  } cases[] = {
      {".card h2", ".card.AbCdEfGh h2.AbCdEfGh"},
      {"p:hover", "p:hover.AbCdEfGh"},
      {"ul > li", "ul.AbCdEfGh >.AbCdEfGh li.AbCdEfGh"},
      {"a, b", "a,.AbCdEfGh b.AbCdEfGh"},
      {"a[title='x y']", "a[title='x.AbCdEfGh y'].AbCdEfGh"},
      {":global body", ":global body"},
      {":root", ":root"},
      {"@font-face", "@font-face"},
      {"@import url(a.css); .a", "@import url(a.css); .a"},
      {"@keyframes k", "@keyframes.AbCdEfGh k.AbCdEfGh"},
      {"a  b", "a.AbCdEfGh .AbCdEfGh b.AbCdEfGh"},
      {"a:global:cascade", "a:global:cascade"},  // the unscoped markers win
      {"", ".AbCdEfGh"},
  };
  for (const Case& c : cases) {
    cssRuleList got = scopeSelectors({R(c.selector, "x:1")}, cls);
    ASSERT_EQ(got.size(), 1u) << c.selector;
    EXPECT_EQ(got[0], R(c.want, "x:1")) << c.selector;
  }
}

TEST(ScopeSelectors, CascadeCopiesFollowTheirList) {
  cssRuleList in = {R("a:cascade", "c:1"), R("b", "x"), R(".n :cascade", "c:2"),
                    M("@media m", {R("i:cascade", "c:3"), R("j", "y")}),
                    M("@media :global", {R("k", "z")})};
  cssRuleList want = {R(".Q a:cascade", "c:1"), R("b.Q", "x"), R(".Q .n :cascade", "c:2"),
                      M("@media m", {R(".Q i:cascade", "c:3"), R("j.Q", "y"),
                                     X(".Q i:cascade", "c:3")}),
                      M("@media :global", {R("k", "z")}),  // not visited: left as it stands
                      X(".Q a:cascade", "c:1"), X(".Q .n :cascade", "c:2")};
  cssRuleList got = scopeSelectors(in, "Q");
  EXPECT_EQ(got, want) << show(got);
}

TEST(OrderRules, MarkedFirstInReverseOrder) {
  cssRuleList in = {R("a", "1"), R(":global body", "2"), R(".C .note :cascade", "3"),
                    R("b", "4"), R("a:global:cascade", "5"), R("x:cascade:cascade", "6"),
                    M("@media m", {R("c", "7"), R("d:global", "8")}),
                    R(":cas:cascadecade", "9")};
  cssRuleList want = {R(":cascade", "9"),  // one pass: a marker formed by removal stays
                      R("x", "6"), R("a:global", "5"), R(".C .note ", "3"), R(" body", "2"),
                      R("a", "1"), R("b", "4"), M("@media m", {R("d", "8"), R("c", "7")})};
  cssRuleList got = orderRules(in);
  EXPECT_EQ(got, want) << show(got);
}

TEST(MergeMediaRules, OneBlockPerConditionInFirstAppearance) {
  cssRuleList in = {M("@media b", {R("1", "")}), R("p", ""),
                    M("@media a", {R("2", ""), M("@media b", {R("3", "")})}),
                    M("@media b", {R("4", "")}), X("q", ""),
                    M("@media (max-width:600px)", {R("5", "")}),
                    M("@media (max-width: 600px)", {R("6", "")}), M("@media a", {})};
  cssRuleList want = {R("p", ""), X("q", ""), M("@media b", {R("1", ""), R("4", "")}),
                      M("@media a", {R("2", ""), M("@media b", {R("3", "")})}),
                      M("@media (max-width:600px)", {R("5", "")}),
                      M("@media (max-width: 600px)", {R("6", "")})};
  cssRuleList got = mergeMediaRules(in);
  EXPECT_EQ(got, want) << show(got);
}

TEST(RulesToCSSstr, PrintsWithNothingBetween) {
  struct Case {
    cssRuleList in;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{R("a", " x "), X("b", "y")}, "a{ x }b{y}"},
      {{M("@media print", {})}, "@media print{}"},
      {{M("@media a", {M("@media b", {R(".x", "y:1")})}), R("z", "")},
       "@media a{@media b{.x{y:1}}}z{}"},
      {{cssRule{"media", "@media m", "ignored", {R("a", "b")}}}, "@media m{a{b}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(rulesToCSSstr(c.in), c.want);
}

// The whole chain for single inputs, as the style sheet of one component.
TEST(StyleSheet, EdgeCasesThroughTheChain) {
  struct Case {
    std::string css, want;
  } cases[] = {
      {"", ""},
      {"a /* x */ b{c:d}", "a.AbCdEfGh .AbCdEfGh b.AbCdEfGh{c:d}"},
      {"@media p{a /* x */ b{c:d}}", "@media p{a.AbCdEfGh b.AbCdEfGh{c:d}}"},
      {"@media print{}", "@media print{}"},
      {"@media a{@media b{.x{y:1}}}", "@media a{@media b{.x.AbCdEfGh{y:1}}}"},
      {"b{x}@font-face{font-family:f}:root{--x:1}c{y}",
       "b.AbCdEfGh{x}@font-face{font-family:f}:root{--x:1}c.AbCdEfGh{y}"},
      {"@import url(a.css); .a{x:1}", "@import url(a.css); .a{x:1}"},
      {"b{y}a:global:cascade{x:1}", "a:global{x:1}b.AbCdEfGh{y}"},
      {"b{y}a:cascade{x:1}", ".AbCdEfGh a{x:1}.AbCdEfGh a{x:1}b.AbCdEfGh{y}"},
      {"p::before{content:'\xe2\x86\x92 \xc3\xa9'}",
       "p::before.AbCdEfGh{content:'\xe2\x86\x92 \xc3\xa9'}"},
  };
  for (const Case& c : cases) {
    cssRuleList list = scopeSelectors(toRuleList(c.css), "AbCdEfGh");
    EXPECT_EQ(rulesToCSSstr(orderRules(mergeMediaRules(list))), c.want) << c.css;
  }
}

TEST(StyleSheet, TwoComponentWorkedExample) {
  const std::string a =
      "/* card */\n"
      ".card  h2 { color: red; }\n"
      "p:hover{color:blue}\n"
      ":global body{margin:0}\n"
      "a:cascade{color:green}\n"
      "@media (max-width:600px){ .card{gap:0} }\n"
      ":root{--x:1}\n";
  const std::string b =
      ".box{margin:1px}\n"
      "@media (max-width:600px){.box{margin:0}}\n"
      ".note :cascade{x:y}";

  std::string cleaned = a;
  clean(cleaned);
  EXPECT_EQ(cleaned,
            " .card h2 { color: red; } p:hover{color:blue} :global body{margin:0} "
            "a:cascade{color:green} @media (max-width:600px){ .card{gap:0} } :root{--x:1} ");

  cssRuleList listA = toRuleList(a);
  EXPECT_EQ(listA, (cssRuleList{R(".card h2", " color: red; "), R("p:hover", "color:blue"),
                                R(":global body", "margin:0"), R("a:cascade", "color:green"),
                                M("@media (max-width:600px)", {R(".card", "gap:0")}),
                                R(":root", "--x:1")}));
  listA = scopeSelectors(listA, "AbCdEfGh");
  EXPECT_EQ(listA,
            (cssRuleList{R(".card.AbCdEfGh h2.AbCdEfGh", " color: red; "),
                         R("p:hover.AbCdEfGh", "color:blue"), R(":global body", "margin:0"),
                         R(".AbCdEfGh a:cascade", "color:green"),
                         M("@media (max-width:600px)", {R(".card.AbCdEfGh", "gap:0")}),
                         R(":root", "--x:1"), X(".AbCdEfGh a:cascade", "color:green")}));
  cssRuleList listB = scopeSelectors(toRuleList(b), "QrStUvWx");
  EXPECT_EQ(listB, (cssRuleList{R(".box.QrStUvWx", "margin:1px"),
                                M("@media (max-width:600px)", {R(".box.QrStUvWx", "margin:0")}),
                                R(".QrStUvWx .note :cascade", "x:y"),
                                X(".QrStUvWx .note :cascade", "x:y")}));

  cssRuleList all = listA;
  all.insert(all.end(), listB.begin(), listB.end());
  all = mergeMediaRules(all);
  ASSERT_EQ(all.size(), 10u) << show(all);
  EXPECT_EQ(all[9], M("@media (max-width:600px)",
                      {R(".card.AbCdEfGh", "gap:0"), R(".box.QrStUvWx", "margin:0")}));
  all = orderRules(all);
  EXPECT_EQ(rulesToCSSstr(all),
            ".QrStUvWx .note {x:y}.QrStUvWx .note {x:y}.AbCdEfGh a{color:green}"
            ".AbCdEfGh a{color:green} body{margin:0}.card.AbCdEfGh h2.AbCdEfGh{ color: red; }"
            "p:hover.AbCdEfGh{color:blue}:root{--x:1}.box.QrStUvWx{margin:1px}"
            "@media (max-width:600px){.card.AbCdEfGh{gap:0}.box.QrStUvWx{margin:0}}");
}

}  // namespace
}  // namespace gen
