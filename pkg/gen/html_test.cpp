/*
 * Runs the markup helpers on literal documents and compares whole output strings, so a lost or
 * moved byte fails as surely as a wrong class. The string forms of AddClassAttr and ExtractCSS
 * load a document, call the tree forms and print the result, so both layers are exercised
 * together. ExtractCSS passes no asReadAgain, so a style element with content is taken out through
 * SetOuterHTML. The cases are independent, and the failing input is printed with the mismatch.
 */
#include "gen/html.h"

#include <gtest/gtest.h>

#include <string>

#include "gen/domquery/htmlquery.h"

namespace gen {
namespace {

TEST(IsExcludedTag, ElevenNamesByteForByte) {
  for (const char* name : {"html", "head", "style", "script", "link", "meta", "title", "slot",
                           "block", "layout", "part"})
    EXPECT_TRUE(isExcludedTag(name)) << name;
  // Near misses: other case, a listed name with a letter added, the empty name, and names with a
  // stray slash. Matching by prefix or ignoring case would fail here.
  for (const char* name : {"HEAD", "Html", "body", "div", "parts", "scripts", "", "br/", "/p"})
    EXPECT_FALSE(isExcludedTag(name)) << name;
}

TEST(AddClassAttr, EveryElementButTheExcluded) {
  const std::string cls = "AbCdEfGh";
  // An existing class list is extended at its end, as in "x AbCdEfGh"; a new class attribute goes
  // after the others, as on the img.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<div><h2>Hi</h2><style>h2{color:red}</style></div>",
       "<div class=\"AbCdEfGh\"><h2 class=\"AbCdEfGh\">Hi</h2><style>h2{color:red}</style></div>"},
      {"<p class=\"x\">t</p>", "<p class=\"x AbCdEfGh\">t</p>"},
      {"<html><head><title>t</title><meta charset=\"utf-8\"><link rel=\"a\"></head>"
       "<body><slot></slot><block id=\"b\"></block><layout src=\"l\"></layout>"
       "<part src=\"p\"></part><script>x</script></body></html>",
       "<html><head><title>t</title><meta charset=\"utf-8\"><link rel=\"a\"></head>"
       "<body class=\"AbCdEfGh\"><slot></slot><block id=\"b\"></block><layout src=\"l\"></layout>"
       "<part src=\"p\"></part><script>x</script></body></html>"},
      // Case counts: HEAD is not head.
      {"<HEAD></HEAD>", "<HEAD class=\"AbCdEfGh\"></HEAD>"},
      // At every depth, void elements included; content inside excluded elements too.
      {"<part src=\"p\"><ul><li><img src=\"a.png\"></li></ul></part>",
       "<part src=\"p\"><ul class=\"AbCdEfGh\"><li class=\"AbCdEfGh\"><img src=\"a.png\" "
       "class=\"AbCdEfGh\"></li></ul></part>"},
      {"text only", "text only"},
      {"<!DOCTYPE html><!-- c --><p>x</p>", "<!DOCTYPE html><!-- c --><p class=\"AbCdEfGh\">x</p>"},
      {"{{.Sess.User_name}}<b>{{if .X}}y{{end}}</b>",
       "{{.Sess.User_name}}<b class=\"AbCdEfGh\">{{if .X}}y{{end}}</b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddClassAttr(c.in, cls), c.want) << c.in;
}

TEST(ExtractCSS, FirstStyleElementOnly) {
  // The field left is the document after the call, since ExtractCSS edits its argument in place.
  struct Case {
    std::string in, css, left;
  } cases[] = {
      {"<div class=\"C\"><h2 class=\"C\">Hi</h2><style>h2{color:red}</style></div>",
       "h2{color:red}", "<div class=\"C\"><h2 class=\"C\">Hi</h2></div>"},
      {"<p>x</p>", "", "<p>x</p>"},
      {"<style></style><p>x</p>", "", "<style></style><p>x</p>"},
      {"<style>a{}</style><p>x</p><style>b{}</style>", "a{}", "<p>x</p><style>b{}</style>"},
      // An empty first style element stops the extraction: both stay.
      {"<style></style><style>b{}</style>", "", "<style></style><style>b{}</style>"},
      {"<head><style>\n p > a { x: 1 }\n</style></head>", "\n p > a { x: 1 }\n", "<head></head>"},
  };
  for (const Case& c : cases) {
    // A copy, because the call may rewrite it while c.in must stay intact for the failure message.
    std::string html = c.in;
    EXPECT_EQ(ExtractCSS(html), c.css) << c.in;
    EXPECT_EQ(html, c.left) << c.in;
  }
}

// printsBack must never claim a round trip that the document model does not give.
TEST(PrintsBack, AgreesWithTheDocumentModel) {
  // A hit is judged by the byte after it: in the doubled style end tag that byte is "<", so the
  // answer is false, while a text that stops right after the name has no such byte and passes.
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"<p>x</p>", true},
      {"", true},
      {"<style>a{}</style><script>b()</script>", true},
      {"<p>a</style b</p>", false},  // the space after "</style" comes back as ">"
      {"<script>x</script >", false},
      {"<style>a</script b</style>", false},  // no change here; a false "no" is only slower
      {"<p>a</style", true},                  // a text that ends right after it stays whole
      {"</style</style>", false},
      {"<?= x ?></p>", true},
      {"a < b <i>x</i> </div></div>", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printsBack(c.text), c.want) << c.text;
    // Asks printsBack again instead of using c.want, so a wrong "true" is also held against the
    // real reader. The check runs one way: "false" promises nothing.
    if (printsBack(c.text)) {
      EXPECT_EQ(domquery::LoadHTML(c.text)->Root()->InnerHTML(), c.text) << c.text;
    }
  }
  // Shows that one of the "false" rows is a real loss and not just caution.
  EXPECT_NE(domquery::LoadHTML("<p>a</style b</p>")->Root()->InnerHTML(), "<p>a</style b</p>");
}

}  // namespace
}  // namespace gen
