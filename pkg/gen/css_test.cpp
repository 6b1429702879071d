#include "gen/css.h"

#include <gtest/gtest.h>

#include <string>

namespace gen {
namespace {

cssRule R(std::string sel, std::string blk) { return {"rule", std::move(sel), std::move(blk), {}}; }
cssRule M(std::string sel, cssRuleList rules) {
  return {"media", std::move(sel), "", std::move(rules)};
}
cssRule X(std::string sel, std::string blk) { return {"", std::move(sel), std::move(blk), {}}; }
cssRule G(std::string sel, cssRuleList rules) {
  return {"group", std::move(sel), "", std::move(rules)};
}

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

// clean(in) == want, also with `in` between runs of plain bytes of every length up to 40, so that
// each special byte is met at every place of a 16-byte step, before and after the text shrank.
void expectClean(const std::string& in, const std::string& want) {
  for (size_t k = 0; k <= 40; ++k) {
    std::string pad(k, 'x'), s = pad + in + pad;
    clean(s);
    ASSERT_EQ(s, pad + want + pad) << "input: " << in << ", padding " << k;
  }
}

TEST(Clean, CollapsesWhiteSpaceThenDeletesComments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a /* x */ b", "a  b"},       // comment deleted after the collapse: two spaces stay
      {"a\t\n\r\f  b", "a b"},       // one run of the five white-space bytes
      {"a\vb \v c", "a\vb \v c"},    // vertical tab is not collapsed
      {"\n\na{x:1}\n", " a{x:1} "},  // runs at both ends become one space each
      {"/* } */a{x:1}", "a{x:1}"},   // a comment may hide a brace
      {"a/*1*/b/*2*/c", "abc"},      // shortest match, each comment separately
      {"/*/ x */y", "y"},            // the "*" of "/*" does not end the comment
      {"/**/", ""},                  // empty comment
      {"a/* open", "a/* open"},      // an unclosed comment stays
      {"a/*\n*/b", "ab"},            // line breaks inside a comment collapse first
      {"x*/y/*z", "x*/y/*z"},        // a close before the only opening is no comment
      {"\xc2\xa0"
       "caf\xc3\xa9",
       "\xc2\xa0"
       "caf\xc3\xa9"},  // non-ASCII bytes untouched
      {"", ""},
      {"a \n\t b/* a comment longer than sixteen bytes */c   d e", "a bc d e"},
  };
  for (const Case& c : cases) expectClean(c.in, c.want);
}

// Quoted strings are copied as they stand; "was" is the result of cleaning without knowing them.
TEST(Clean, LeavesQuotedStringsAlone) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a{content: \"a  b\"}", "a{content: \"a  b\"}"},               // was "a{content: \"a b\"}"
      {"a{content:'x\t\ty'}", "a{content:'x\t\ty'}"},                 // was "a{content:'x y'}"
      {"a{content:\"/*\"}/* c */b{x:1}", "a{content:\"/*\"}b{x:1}"},  // was "a{content:\"b{x:1}"
      {"a{content:'*/'} /* c */ b", "a{content:'*/'}  b"},
      {"/* it's */ a  'b  c'", " a 'b  c'"},  // a quote in a comment is no string
      {"\"a\\\"  b\"  c", "\"a\\\"  b\" c"},  // an escaped quote does not end it
      {"\"a\\\\\"  b", "\"a\\\\\" b"},        // an escaped backslash does not hide it
      {"'a\n  b  'c", "'a b 'c"},             // an unescaped line break ends a string, as in CSS
      {"'it''s  x'", "'it''s  x'"},
      {"[title=\"x  y\"]  a", "[title=\"x  y\"] a"},
      {"a/* open 'x  y'", "a/* open 'x  y'"},
      {"/* shrinks the text by more than sixteen bytes */ p{content:\"  \"}  q",
       " p{content:\"  \"} q"},
  };
  for (const Case& c : cases) expectClean(c.in, c.want);
  std::string open = "'open  to the end";  // no padding after an unclosed string
  clean(open);
  EXPECT_EQ(open, "'open  to the end");
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\va\v", "a"},
      {"\xc2\xa0"
       "a"
       "\xc2\x85",
       "a"},  // U+00A0, U+0085
      {"\xe2\x80\x83"
       "a"
       "\xe3\x80\x80",
       "a"},  // U+2003, U+3000
      {"\xe1\x9a\x80"
       "a"
       "\xe2\x81\x9f",
       "a"},                               // U+1680, U+205F
      {"a\xe2\x80\xa8\xe2\x80\xaf", "a"},  // U+2028, U+202F
      {"\xe2\x80\x8b"
       "a",
       "\xe2\x80\x8b"
       "a"},  // U+200B is no white space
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
      {"@media p{a{b}c{", {}},  // an unclosed media body loses the whole block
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

// Group at-rules hold rules, parsed like a media body; the other at-rules stay plain rules.
// "was" is the opaque plain rule that the parse made of every block but "@media".
TEST(ToRuleList, GroupBlocksHoldRules) {
  struct Case {
    std::string in;
    cssRuleList want;
  } cases[] = {
      {"@supports (display:grid){.a{x:1}}",  // was R("@supports (display:grid)", ".a{x:1}")
       {G("@supports (display:grid)", {R(".a", "x:1")})}},
      {"@container card (min-width: 1px) { .a{x:1} b{y} }",
       {G("@container card (min-width: 1px)", {R(".a", "x:1"), R("b", "y")})}},
      {"@layer base{a{x}}", {G("@layer base", {R("a", "x")})}},
      {"@scope (.card) to (.body){img{x}}", {G("@scope (.card) to (.body)", {R("img", "x")})}},
      {"@document url(x){a{b}}@-moz-document url(x){a{b}}",
       {G("@document url(x)", {R("a", "b")}), G("@-moz-document url(x)", {R("a", "b")})}},
      {"@starting-style{a{b}}", {G("@starting-style", {R("a", "b")})}},
      {"@SUPPORTS x{a{b}}", {G("@SUPPORTS x", {R("a", "b")})}},  // at-rule names know no case
      {"@supports x{@media p{a{b}}c{d}}",
       {G("@supports x", {M("@media p", {R("a", "b")}), R("c", "d")})}},
      {"@media p{@supports x{a{b}}}", {M("@media p", {G("@supports x", {R("a", "b")})})}},
      {"@supports x{a /* c */ b{d}}", {G("@supports x", {R("a b", "d")})}},  // cleaned again
      {"@supports x{a{b}c{", {}},
      {"@layer a, b; @layer c{d{e}}", {G("@layer a, b; @layer c", {R("d", "e")})}},
      {"@layer a, b; c{d}", {R("@layer a, b; c", "d")}},
      {"@keyframes k{from{x:0}to{x:1}}", {R("@keyframes k", "from{x:0}to{x:1}")}},
      {"@page :first{margin:0}", {R("@page :first", "margin:0")}},
      {"@font-feature-values F{@styleset{a:1}}", {R("@font-feature-values F", "@styleset{a:1}")}},
      {"@supportsx{a{b}}", {R("@supportsx", "a{b}")}},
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
      {":global body", ":global body"},
      {":root", ":root"},
      {"@font-face", "@font-face"},
      {"@import url(a.css); .a", "@import url(a.css); .a"},
      {"a:global:cascade", "a:global:cascade"},                // the unscoped markers win
      {":root, [data-theme=x] a", ":root, [data-theme=x] a"},  // whole entries, as before
  };
  for (const Case& c : cases) {
    cssRuleList got = scopeSelectors({R(c.selector, "x:1")}, cls);
    ASSERT_EQ(got.size(), 1u) << c.selector;
    EXPECT_EQ(got[0], R(c.want, "x:1")) << c.selector;
  }
}

// Each selector of a comma list on its own, the class once per compound and before a
// pseudo-element, brackets, parentheses, strings and the text between compounds as written.
// "was" is what the space-by-space rewrite made of the same selector.
TEST(ScopeSelectors, OncePerCompoundBeforePseudoElements) {
  struct Case {
    std::string selector, want;
  } cases[] = {
      {"a, b", "a.X, b.X"},                      // was "a,.X b.X"
      {"h1,h2 , h3", "h1.X,h2.X , h3.X"},        // was "h1,h2.X ,.X h3.X"
      {"ul > li", "ul.X > li.X"},                // was "ul.X >.X li.X"
      {"a + b", "a.X + b.X"},                    // was "a.X +.X b.X"
      {"a ~ b", "a.X ~ b.X"},                    // was "a.X ~.X b.X"
      {"a>b+c~d", "a.X>b.X+c.X~d.X"},            // was "a>b+c~d.X"
      {".title::after", ".title.X::after"},      // was ".title::after.X"
      {"p:hover::before", "p:hover.X::before"},  // was "p:hover::before.X"
      {"input::placeholder", "input.X::placeholder"},
      {"::selection", ".X::selection"},
      {"a::before:hover", "a.X::before:hover"},  // a pseudo-class after it stays after it
      {"a:before", "a.X:before"},                // the four legacy one-colon forms
      {"a:AFTER", "a.X:AFTER"},
      {"p:first-line, p:first-letter", "p.X:first-line, p.X:first-letter"},
      {"a:before-x", "a:before-x.X"},                // no legacy name: a pseudo-class
      {"a[title='x y']", "a[title='x y'].X"},        // was "a[title='x.X y'].X"
      {"a[title=\"a, b\"]", "a[title=\"a, b\"].X"},  // was "a[title=\"a,.X b\"].X"
      {"a[title='::after']", "a[title='::after'].X"},
      {":not(.a .b)", ":not(.a .b).X"},        // was ":not(.a.X .b).X"
      {":is(h1, h2) p", ":is(h1, h2).X p.X"},  // was ":is(h1,.X h2).X p.X"
      {"li:nth-child(2n + 1) > a", "li:nth-child(2n + 1).X > a.X"},
      {".a\\:b:hover", ".a\\:b:hover.X"},  // an escaped colon is part of the name
      {".a\\ b", ".a\\ b.X"},              // so is an escaped blank
      {"a  b", "a.X  b.X"},                // was "a.X .X b.X": a blank is no compound
      {"*", "*.X"},
      {"* + *", "*.X + *.X"},
      {"*::before", "*.X::before"},
      {"> p", "> p.X"},  // a leading combinator stays in front
      {"", ""},          // was ".X"
      // An element that never carries the class gets none (was "html.X" and so on).
      {"html", "html"},
      {"html body p", "html body.X p.X"},
      {"HTML.dark .x", "HTML.dark .x.X"},
      {"html, body", "html, body.X"},
      {"head, title, meta, link, script, style, slot, block, layout, part",
       "head, title, meta, link, script, style, slot, block, layout, part"},
      {"htmlx, parts", "htmlx.X, parts.X"},  // only the names themselves
      // Statements run into the selector after them; they stay and the selector is scoped.
      {"@charset \"UTF-8\"; .a b", "@charset \"UTF-8\"; .a.X b.X"},
      {"@layer a, b; .c", "@layer a, b; .c.X"},
      {"@namespace svg url(x;y); @layer a; p", "@namespace svg url(x;y); @layer a; p.X"},
      // At-rules whose blocks hold no rules stay as they stand (was "@keyframes.X k.X").
      {"@keyframes k", "@keyframes k"},
      {"@-webkit-keyframes k", "@-webkit-keyframes k"},
      {"@page :first", "@page :first"},
      {"@property --x", "@property --x"},
      {"@counter-style thumbs", "@counter-style thumbs"},
      {"@font-feature-values Font One", "@font-feature-values Font One"},
      {"@font-palette-values --p", "@font-palette-values --p"},
      {"@charset \"x\"; @keyframes k", "@charset \"x\"; @keyframes k"},
  };
  for (const Case& c : cases) {
    cssRuleList got = scopeSelectors({R(c.selector, "x:1")}, "X");
    ASSERT_EQ(got.size(), 1u) << c.selector;
    EXPECT_EQ(got[0].selector, c.want) << c.selector;
    EXPECT_EQ(got[0].block, "x:1");
  }
}

TEST(ScopeSelectors, CascadeCopiesFollowTheirList) {
  cssRuleList in = {R("a:cascade", "c:1"), R("b", "x"), R(".n :cascade", "c:2"),
                    M("@media m", {R("i:cascade", "c:3"), R("j", "y")}),
                    M("@media :global", {R("k", "z")})};
  cssRuleList want = {
      R(".Q a:cascade", "c:1"),
      R("b.Q", "x"),
      R(".Q .n :cascade", "c:2"),
      M("@media m", {R(".Q i:cascade", "c:3"), R("j.Q", "y"), X(".Q i:cascade", "c:3")}),
      M("@media :global", {R("k", "z")}),  // not visited: left as it stands
      X(".Q a:cascade", "c:1"),
      X(".Q .n :cascade", "c:2")};
  cssRuleList got = scopeSelectors(in, "Q");
  EXPECT_EQ(got, want) << show(got);
}

TEST(OrderRules, MarkedFirstInReverseOrder) {
  cssRuleList in = {R("a", "1"),
                    R(":global body", "2"),
                    R(".C .note :cascade", "3"),
                    R("b", "4"),
                    R("a:global:cascade", "5"),
                    R("x:cascade:cascade", "6"),
                    M("@media m", {R("c", "7"), R("d:global", "8")}),
                    R(":cas:cascadecade", "9")};
  cssRuleList want = {R(":cascade", "9"),  // one pass: a marker formed by removal stays
                      R("x", "6"),
                      R("a:global", "5"),
                      R(".C .note ", "3"),
                      R(" body", "2"),
                      R("a", "1"),
                      R("b", "4"),
                      M("@media m", {R("d", "8"), R("c", "7")})};
  cssRuleList got = orderRules(in);
  EXPECT_EQ(got, want) << show(got);
}

// The merged blocks follow the last block of each condition (they followed the first before).
TEST(MergeMediaRules, OneBlockPerConditionInLastAppearance) {
  cssRuleList in = {M("@media b", {R("1", "")}),
                    R("p", ""),
                    M("@media a", {R("2", ""), M("@media b", {R("3", "")})}),
                    M("@media b", {R("4", "")}),
                    X("q", ""),
                    M("@media (max-width:600px)", {R("5", "")}),
                    M("@media (max-width: 600px)", {R("6", "")}),
                    M("@media a", {})};
  cssRuleList want = {R("p", ""),
                      X("q", ""),
                      M("@media b", {R("1", ""), R("4", "")}),
                      M("@media (max-width:600px)", {R("5", "")}),
                      M("@media (max-width: 600px)", {R("6", "")}),
                      M("@media a", {R("2", ""), M("@media b", {R("3", "")})})};
  cssRuleList got = mergeMediaRules(in);
  EXPECT_EQ(got, want) << show(got);
  // Small to large screens, repeated: the larger condition still overrides the smaller one,
  // although its first block came first.
  in = {M("@media (min-width:1200px)", {R("h1", "1")}),
        M("@media (min-width:992px)", {R(".c", "2")}),
        M("@media (min-width:1200px)", {R(".c", "3")}), R("z", "")};
  EXPECT_EQ(rulesToCSSstr(mergeMediaRules(in)),
            "z{}@media (min-width:992px){.c{2}}@media (min-width:1200px){h1{1}.c{3}}");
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
      {"a /* x */ b{c:d}", "a.AbCdEfGh  b.AbCdEfGh{c:d}"},  // was "a.AbCdEfGh .AbCdEfGh b..."
      {"@media p{a /* x */ b{c:d}}", "@media p{a.AbCdEfGh b.AbCdEfGh{c:d}}"},
      {"@media print{}", "@media print{}"},
      {"@media a{@media b{.x{y:1}}}", "@media a{@media b{.x.AbCdEfGh{y:1}}}"},
      {"b{x}@font-face{font-family:f}:root{--x:1}c{y}",
       "b.AbCdEfGh{x}@font-face{font-family:f}:root{--x:1}c.AbCdEfGh{y}"},
      {"@import url(a.css); .a{x:1}", "@import url(a.css); .a{x:1}"},
      {"b{y}a:global:cascade{x:1}", "a:global{x:1}b.AbCdEfGh{y}"},
      {"b{y}a:cascade{x:1}", ".AbCdEfGh a{x:1}.AbCdEfGh a{x:1}b.AbCdEfGh{y}"},
      {"p::before{content:'\xe2\x86\x92 \xc3\xa9'}",
       "p.AbCdEfGh::before{content:'\xe2\x86\x92 \xc3\xa9'}"},
      // Group blocks are scoped inside and stay in their place; only media blocks move.
      {"@supports (display:grid){a, b{x}}@media p{c{y}}d{z}",
       "@supports (display:grid){a.AbCdEfGh, b.AbCdEfGh{x}}d.AbCdEfGh{z}@media p{c.AbCdEfGh{y}}"},
      {"@supports x{b{z}:global a{y}}", "@supports x{ a{y}b.AbCdEfGh{z}}"},
      {"@media p{@supports x{a{b}}}@media p{c{d}}",
       "@media p{@supports x{a.AbCdEfGh{b}}c.AbCdEfGh{d}}"},
      {"@layer a, b;@layer a{p{x}}", "@layer a, b;@layer a{p.AbCdEfGh{x}}"},
      // Frames and descriptors are no selectors (was "@keyframes.AbCdEfGh k.AbCdEfGh{...}").
      {"@keyframes k{from{opacity:0}50%{opacity:.5}to{opacity:1}}",
       "@keyframes k{from{opacity:0}50%{opacity:.5}to{opacity:1}}"},
      {"@-webkit-keyframes k{to{x:1}}", "@-webkit-keyframes k{to{x:1}}"},
      {"@page :first{margin:1in}", "@page :first{margin:1in}"},
      {"@property --x{syntax:'<length>';inherits:false}",
       "@property --x{syntax:'<length>';inherits:false}"},
      {"html{line-height:1.15}html body p{x}",
       "html{line-height:1.15}html body.AbCdEfGh p.AbCdEfGh{x}"},
      {".q::after { content: \"a  b\" }", ".q.AbCdEfGh::after{ content: \"a  b\" }"},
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
  EXPECT_EQ(listA, (cssRuleList{R(".card.AbCdEfGh h2.AbCdEfGh", " color: red; "),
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
