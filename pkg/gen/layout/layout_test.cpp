/*
 * Feeds page markup to ProcessHTML and checks the expanded text, the returned error and the
 * printed output together, because a layout missing below the page's own shows in the text and the
 * print but not in the error. A table row gives the case name, the template files, the page's path
 * (may be empty), the page markup, and then the three wanted results. The tables cover block
 * filling, missing templates and loops; the last test builds its templates in code to nest layouts
 * deeply. A src names x.tpl, while the file that is read is x.gen.tpl.
 */
#include "gen/layout/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/expand_cases.h"
#include "utils/tempdir.h"

namespace gen::layout {
namespace {

// ProcessHTML loses its default argument when passed as a function, so each row has to give a
// path, empty or not.
void RunCases(const std::vector<ExpandCase>& cases) { RunExpandCases(ProcessHTML, cases); }

const std::string kBase =
    "<html><title><block id=\"title\">Default</block></title>"
    "<body><block id=\"c\">C0</block><block id=\"f\">F0</block></body></html>";

// The layout's blocks are collected once, before any is filled. Once new-o has replaced the
// content of block o, the i block inside it is out of the tree, so filling i earlier or later
// gives the same text. Blocks are matched by attribute value, and a missing id, a bare id and
// id="" all read as the empty string. Where a block holds another of the same id, only the inner
// one is filled, which keeps the main element in the last row.
TEST(LayoutProcessHTML, FillsLayoutBlocks) {
  RunCases({
      {"no layout: printed back",
       {},
       "",
       "<div><block id=\"c\">x</block></div>",
       "<div><block id=\"c\">x</block></div>",
       "",
       ""},
      {"a page block fills its id, the others keep their defaults",
       {{"app/layout/base.gen.tpl", kBase}},
       "",
       "<layout src=\"/app/layout/base.tpl\"><block id=\"c\">Page</block></layout>",
       "<html><title><block id=\"title\">Default</block></title>"
       "<body><block id=\"c\">Page</block><block id=\"f\">F0</block></body></html>",
       "",
       ""},
      {"a block without id fills every block without id",
       {{"app/l.gen.tpl",
         "<a><block>1</block><block id=\"x\">2</block><block id>3</block><block "
         "id=\"\">4</block></a>"}},
       "",
       "<layout src=\"app/l.tpl\"><block>P</block></layout>",
       "<a><block>P</block><block id=\"x\">2</block><block id>P</block><block "
       "id=\"\">P</block></a>",
       "",
       ""},
      {"the later page block with an id wins",
       {{"app/layout/base.gen.tpl", kBase}},
       "",
       "<layout src=\"app/layout/base.tpl\"><block id=\"f\">1</block><block "
       "id=\"f\">2</block></layout>",
       "<html><title><block id=\"title\">Default</block></title>"
       "<body><block id=\"c\">C0</block><block id=\"f\">2</block></body></html>",
       "",
       ""},
      {"page blocks the layout lacks are dropped, with everything else in the element",
       {{"app/l.gen.tpl", "<main><block id=\"c\">C</block></main>"}},
       "",
       "<layout src=\"app/l.tpl\">text<block id=\"zz\">lost</block><p>lost</p></layout>",
       "<main><block id=\"c\">C</block></main>",
       "",
       ""},
      {"page blocks inside other markup of the element count",
       {{"app/l.gen.tpl", "<main><block id=\"c\">C</block></main>"}},
       "",
       "<layout src=\"app/l.tpl\"><div><block id=\"c\">deep</block></div></layout>",
       "<main><block id=\"c\">deep</block></main>",
       "",
       ""},
      {"inner layout block filled before the outer one is lost",
       {{"app/l.gen.tpl", "<div><block id=\"o\">O<block id=\"i\">I</block></block></div>"}},
       "",
       "<layout src=\"app/l.tpl\"><block id=\"i\">new-i</block><block "
       "id=\"o\">new-o</block></layout>",
       "<div><block id=\"o\">new-o</block></div>",
       "",
       ""},
      {"inner layout block filled after the outer one is lost",
       {{"app/l.gen.tpl", "<div><block id=\"o\">O<block id=\"i\">I</block></block></div>"}},
       "",
       "<layout src=\"app/l.tpl\"><block id=\"o\">new-o</block><block "
       "id=\"i\">new-i</block></layout>",
       "<div><block id=\"o\">new-o</block></div>",
       "",
       ""},
      {"only the first layout is expanded, the page's markup around it stays",
       {{"app/l.gen.tpl", "<main><block id=\"c\"></block></main>"}},
       "",
       "<!-- top --><layout src=\"app/l.tpl\"><block id=\"c\">P</block></layout>"
       "<p>foot</p><layout src=\"app/l.tpl\"><block id=\"c\">Q</block></layout>",
       "<!-- top --><main><block id=\"c\">P</block></main>"
       "<p>foot</p><layout src=\"app/l.tpl\"><block id=\"c\">Q</block></layout>",
       "",
       ""},
      {"a layout inside a layout passes the page's blocks on",
       {{"app/layout/M.gen.tpl",
         "<layout src=\"app/layout/B.tpl\"><block id=\"a\">M-a[<block "
         "id=\"c\">M-c</block>]</block></layout>"},
        {"app/layout/B.gen.tpl",
         "<body><block id=\"a\">B-a</block><block id=\"z\">B-z</block></body>"}},
       "app/route/page.gen.tpl",
       "<layout src=\"app/layout/M.tpl\"><block id=\"c\">PAGE</block></layout>",
       "<body><block id=\"a\">M-a[<block id=\"c\">PAGE</block>]</block><block "
       "id=\"z\">B-z</block></body>",
       "",
       ""},
      {"a layout that wraps a block of the same id keeps its markup around the page's",
       {{"app/layout/M.gen.tpl",
         "<layout src=\"app/layout/B.tpl\"><block id=\"c\"><main><block "
         "id=\"c\">M</block></main></block></layout>"},
        {"app/layout/B.gen.tpl", "<body><block id=\"c\">B</block></body>"}},
       "app/route/page.gen.tpl",
       "<layout src=\"app/layout/M.tpl\"><block id=\"c\">PAGE</block></layout>",
       "<body><block id=\"c\"><main><block id=\"c\">PAGE</block></main></block></body>",
       "",
       ""},
  });
}

// How far a missing file reaches depends on its depth. The page's own layout gives an error and
// empty text. One level down, the inner expansion prints the message, the level above prints it
// again with a line end, and the layout element becomes nothing while the rest of the page
// survives without an error.
TEST(LayoutProcessHTML, ReportsMissingTemplates) {
  const std::string missing = "open app/none.gen.tpl: no such file or directory";
  RunCases({
      {"the page's layout is missing: the file fails",
       {},
       "app/page.gen.tpl",
       "<layout src=\"app/none.tpl\"><block id=\"c\">P</block></layout>",
       "",
       missing,
       "ERROR: " + missing},
      {"missing src reads the empty path",
       {},
       "",
       "<layout></layout>",
       "",
       "open : no such file or directory",
       "ERROR: open : no such file or directory"},
      {"the layout's own layout is missing: it is replaced by nothing and the file goes on",
       {{"app/m.gen.tpl", "<layout src=\"app/none.tpl\"><block id=\"x\">M</block></layout>"}},
       "app/page.gen.tpl",
       "<p>top</p><layout src=\"app/m.tpl\"><block id=\"x\">P</block></layout><p>end</p>",
       "<p>top</p><p>end</p>",
       "",
       "ERROR: " + missing + "ERROR: " + missing + "\n"},
  });
}

// Unlike a missing file, a loop fails the page at any depth: each level hands the result up
// unchanged, so the message is printed once, without a line end. A layout is read before it is
// compared with the chain, so the files that close a loop must exist here, or the rows would
// report a missing file. Spellings such as ./app/p.tpl count as the same template.
TEST(LayoutProcessHTML, RefusesLayoutsThatNameThemselves) {
  const std::string selfRef = "<layout src=\"app/a.tpl\"><block id=\"c\">x</block></layout>";
  RunCases({
      {"a page that is its own layout",
       {{"app/a.gen.tpl", selfRef}},
       "app/a.gen.tpl",
       selfRef,
       "",
       "template includes itself: app/a.gen.tpl -> app/a.gen.tpl",
       "ERROR: template includes itself: app/a.gen.tpl -> app/a.gen.tpl"},
      {"through other layouts, below the page: fails the file, printed once",
       {{"app/l1.gen.tpl", "<layout src=\"app/l2.tpl\"></layout>"},
        {"app/l2.gen.tpl", "<div><layout src=\"/app/l1.tpl\"></layout></div>"}},
       "app/p.gen.tpl",
       "<layout src=\"app/l1.tpl\"></layout>",
       "",
       "template includes itself: app/p.gen.tpl -> app/l1.gen.tpl -> app/l2.gen.tpl -> "
       "app/l1.gen.tpl",
       "ERROR: template includes itself: app/p.gen.tpl -> app/l1.gen.tpl -> app/l2.gen.tpl -> "
       "app/l1.gen.tpl"},
      {"a layout that names the page",
       {{"app/l.gen.tpl", "<layout src=\"./app/p.tpl\"></layout>"},
        {"app/p.gen.tpl", "<layout src=\"app/l.tpl\"></layout>"}},
       "app/p.gen.tpl",
       "<layout src=\"app/l.tpl\"></layout>",
       "",
       "template includes itself: app/p.gen.tpl -> app/l.gen.tpl -> app/p.gen.tpl",
       "ERROR: template includes itself: app/p.gen.tpl -> app/l.gen.tpl -> app/p.gen.tpl"},
      {"without the page's path",
       {{"app/s.gen.tpl", "<layout src=\"app/s.tpl\"></layout>"}},
       "",
       "<layout src=\"app/s.tpl\"></layout>",
       "",
       "template includes itself: app/s.gen.tpl -> app/s.gen.tpl",
       "ERROR: template includes itself: app/s.gen.tpl -> app/s.gen.tpl"},
  });
}

// Each layout hands the next one a block that holds the block it wants from the one before.
TEST(LayoutProcessHTML, ExpandsAFiftyDeepChain) {
  utils::TempDir dir;
  auto id = [](int k) { return std::string("b").append(std::to_string(k)); };
  // The innermost layout names no other, so the recursion ends here.
  utils::TempDir::Put("app/l/L49.gen.tpl", "<main><block id=\"b49\"></block></main>");
  // L0 wraps "0" and an empty b0 in a block b1 for L1, and so on up to L48, which fills b49 of
  // L49.
  for (int k = 0; k < 49; ++k)
    utils::TempDir::Put("app/l/L" + std::to_string(k) + ".gen.tpl",
                        "<layout src=\"app/l/L" + std::to_string(k + 1) + ".tpl\"><block id=\"" +
                            id(k + 1) + "\">" + std::to_string(k) + "<block id=\"" + id(k) +
                            "\"></block></block></layout>");
  // Builds the wanted text from the inside out: after k = 0 it is block b1 holding "0" and block
  // b0 with PAGE, and after k = 48 the outermost block is b49.
  std::string nested = "<block id=\"b0\">PAGE</block>";
  for (int k = 0; k < 49; ++k)
    nested = "<block id=\"" + id(k + 1) + "\">" + std::to_string(k) + nested + "</block>";

  testing::internal::CaptureStdout();
  // No file exists at the page's path; it only starts the chain that loops are checked against.
  auto got = ProcessHTML("<layout src=\"app/l/L0.tpl\"><block id=\"b0\">PAGE</block></layout>",
                         "app/page.gen.tpl");
  // A layout missing deep in the chain would leave got.err empty, so silence is checked as well.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(got.err) << got.err.text();
  // The block tags are still in the text, since expansion replaces only their content.
  EXPECT_EQ(got.value, "<main>" + nested + "</main>");
}

}  // namespace
}  // namespace gen::layout
