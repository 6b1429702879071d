/*
 * Checks ProcessHTML by what it returns and what it prints, with the partials it reads set up as
 * files by each test. Three of the tests are tables of cases handed to one shared runner:
 * expansions that succeed, templates that cannot be read, and templates whose references form a
 * loop. The last test writes its own chain of files and calls ProcessHTML directly. A src ending
 * in .tpl is read from the matching .gen.tpl file, which is why the expected errors name the
 * latter.
 */
#include "gen/partial/partial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/expand_cases.h"
#include "utils/tempdir.h"

namespace gen::partial {
namespace {

using Case = ExpandCase;

// The values of a case are, in order, its name, the files to create, the page's path, the page's
// text, then the wanted result, error and printed output. A failing case wants an empty result; a
// successful one wants error and output empty.
void RunCases(const std::vector<Case>& cases) { RunExpandCases(ProcessHTML, cases); }

// The default D appears in no expected result, so a slot that was not replaced shows up as a
// mismatch.
const std::string kNav = "<nav class=\"N\"><slot>D</slot></nav>";

// Repeated use of a partial must not be taken for a loop. In the case with two levels, d0 holds
// two d1 parts and each d1 holds two d2 parts, so 1 + 2 + 4 = 7 rounds expand a part and the
// eighth finds none and returns. The first d1 receives "a" and hands "a1" to its first d2, giving
// "[a1][2]"; the second gives "[b1][2]" in the same way.
TEST(PartialProcessHTML, ExpandsPartsWithSlots) {
  RunCases({
      {"no part: printed back",
       {},
       "",
       "<div class=\"x\"><p>a</p></div>",
       "<div class=\"x\"><p>a</p></div>",
       "",
       ""},
      {"part content replaces the slot and its default",
       {{"app/part/nav.gen.tpl", kNav}},
       "",
       "<main><part src=\"/app/part/nav.tpl\">X</part></main>",
       "<main><nav class=\"N\">X</nav></main>",
       "",
       ""},
      {"src without leading slash",
       {{"app/part/nav.gen.tpl", kNav}},
       "",
       "<part src=\"app/part/nav.tpl\"><b>X</b></part>",
       "<nav class=\"N\"><b>X</b></nav>",
       "",
       ""},
      {"src without .tpl is read as it stands",
       {{"app/raw.html", "<hr>"}},
       "",
       "<part src=\"app/raw.html\"></part>",
       "<hr>",
       "",
       ""},
      {"only the first slot is used",
       {{"app/p.gen.tpl", "<ul><slot>1</slot><slot>2</slot></ul>"}},
       "",
       "<part src=\"app/p.tpl\">X</part>",
       "<ul>X<slot>2</slot></ul>",
       "",
       ""},
      {"partial without slot drops the content",
       {{"app/p.gen.tpl", "<footer>F</footer>"}},
       "",
       "<part src=\"app/p.tpl\">X</part>",
       "<footer>F</footer>",
       "",
       ""},
      {"empty part empties the slot",
       {{"app/part/nav.gen.tpl", kNav}},
       "",
       "<part src=\"app/part/nav.tpl\"></part>",
       "<nav class=\"N\"></nav>",
       "",
       ""},
      {"markup around the part stays",
       {{"app/part/nav.gen.tpl", kNav}},
       "",
       "<h1>T</h1>\n<part src=\"app/part/nav.tpl\">X</part>\n<p>after</p>",
       "<h1>T</h1>\n<nav class=\"N\">X</nav>\n<p>after</p>",
       "",
       ""},
      {"the same partial twice as siblings",
       {{"app/b.gen.tpl", "<b><slot></slot></b>"}},
       "app/a.gen.tpl",
       "<part src=\"app/b.tpl\">1</part><part src=\"app/b.tpl\">2</part>",
       "<b>1</b><b>2</b>",
       "",
       ""},
      {"a partial's parts expand, the slot content passing through",
       {{"app/a.gen.tpl", "<div><part src=\"app/b.tpl\"><slot></slot>!</part></div>"},
        {"app/b.gen.tpl", "<b><slot></slot></b>"}},
       "",
       "<part src=\"app/a.tpl\">x</part>",
       "<div><b>x!</b></div>",
       "",
       ""},
      {"a part in slot content expands",
       {{"app/b.gen.tpl", "<b><slot></slot></b>"}, {"app/c.gen.tpl", "<i>c</i>"}},
       "",
       "<part src=\"app/b.tpl\"><part src=\"app/c.tpl\"></part></part>",
       "<b><i>c</i></b>",
       "",
       ""},
      {"a partial used twice on two levels",
       {{"app/d0.gen.tpl", "<part src=\"app/d1.tpl\">a</part><part src=\"app/d1.tpl\">b</part>"},
        {"app/d1.gen.tpl",
         "<part src=\"app/d2.tpl\"><slot></slot>1</part>"
         "<part src=\"app/d2.tpl\">2</part>"},
        {"app/d2.gen.tpl", "[<slot></slot>]"}},
       "app/page.gen.tpl",
       "<part src=\"app/d0.tpl\"></part>",
       "[a1][2][b1][2]",
       "",
       ""},
      {"a self reference inside the slot default is replaced before it could expand",
       {{"app/p.gen.tpl", "<nav><slot><part src=\"app/p.tpl\"></part></slot></nav>"}},
       "app/page.gen.tpl",
       "<part src=\"app/p.tpl\">X</part>",
       "<nav>X</nav>",
       "",
       ""},
  });
}

// The printed text grows with the round that fails: with two good siblings in front, the missing
// partial is reached in round three, so the message comes out three times with nothing between the
// copies. The parts already expanded are not returned.
TEST(PartialProcessHTML, FailsOnMissingTemplates) {
  const std::string missing = "open app/none.gen.tpl: no such file or directory";
  RunCases({
      {"missing partial",
       {},
       "app/page.gen.tpl",
       "<p>a</p><part src=\"app/none.tpl\">X</part>",
       "",
       missing,
       "ERROR: " + missing},
      {"third of three siblings missing: printed once per round",
       {{"app/ok.gen.tpl", "<i>ok</i>"}},
       "app/page.gen.tpl",
       "<part src=\"app/ok.tpl\"></part><part src=\"app/ok.tpl\"></part>"
       "<part src=\"app/none.tpl\"></part>",
       "",
       missing,
       "ERROR: " + missing + "ERROR: " + missing + "ERROR: " + missing},
      {"missing src reads the empty path",
       {},
       "",
       "<part>X</part>",
       "",
       "open : no such file or directory",
       "ERROR: open : no such file or directory"},
  });
}

// The chain in the message is the whole stack of LoopCheck, so it starts at the page when a path
// is given, even if the page is not part of the loop: p -> b -> c -> b. Without a path the stack
// starts empty and the chain begins at the first partial. The src "./app/a.tpl" still matches the
// page app/a.gen.tpl because keys are normalised before they are compared.
TEST(PartialProcessHTML, RefusesTemplatesThatIncludeThemselves) {
  const std::string selfRef = "<part src=\"/app/a.tpl\"></part>";
  RunCases({
      {"directly",
       {{"app/a.gen.tpl", selfRef}},
       "app/a.gen.tpl",
       selfRef,
       "",
       "template includes itself: app/a.gen.tpl -> app/a.gen.tpl",
       "ERROR: template includes itself: app/a.gen.tpl -> app/a.gen.tpl"},
      {"through another partial",
       {{"app/a.gen.tpl", "<part src=\"app/b.tpl\"></part>"},
        {"app/b.gen.tpl", "<i><part src=\"./app/a.tpl\"></part></i>"}},
       "app/a.gen.tpl",
       "<part src=\"app/b.tpl\"></part>",
       "",
       "template includes itself: app/a.gen.tpl -> app/b.gen.tpl -> app/a.gen.tpl",
       "ERROR: template includes itself: app/a.gen.tpl -> app/b.gen.tpl -> app/a.gen.tpl"},
      {"a loop among partials below the page, found in the second round",
       {{"app/ok.gen.tpl", "<i>ok</i>"},
        {"app/b.gen.tpl", "<part src=\"app/c.tpl\"></part>"},
        {"app/c.gen.tpl", "<part src=\"app/b.tpl\">x</part>"}},
       "app/p.gen.tpl",
       "<part src=\"app/ok.tpl\"></part><part src=\"app/b.tpl\"></part>",
       "",
       "template includes itself: app/p.gen.tpl -> app/b.gen.tpl -> app/c.gen.tpl -> app/b.gen.tpl",
       "ERROR: template includes itself: app/p.gen.tpl -> app/b.gen.tpl -> app/c.gen.tpl -> "
       "app/b.gen.tpl"
       "ERROR: template includes itself: app/p.gen.tpl -> app/b.gen.tpl -> app/c.gen.tpl -> "
       "app/b.gen.tpl"},
      {"without the page's path",
       {{"app/s.gen.tpl", "<part src=\"app/s.tpl\"></part>"}},
       "",
       "<part src=\"app/s.tpl\"></part>",
       "",
       "template includes itself: app/s.gen.tpl -> app/s.gen.tpl",
       "ERROR: template includes itself: app/s.gen.tpl -> app/s.gen.tpl"},
  });
}

// The loop check walks all fifty files in the first round and clears them, so the later rounds do
// not walk the chain again.
TEST(PartialProcessHTML, ExpandsAFiftyDeepChain) {
  utils::TempDir dir;
  std::string want;
  for (int k = 0; k < 50; ++k) {
    // The slot is inside the part's content, so the X given to p0 is handed on from each partial
    // to the next.
    std::string next =
        "<part src=\"/app/c/p" + std::to_string(k + 1) + ".tpl\"><slot></slot></part>";
    // The last file, p49, refers to no further partial, since p50 does not exist and would end the
    // expansion with a read error.
    utils::TempDir::Put(
        "app/c/p" + std::to_string(k) + ".gen.tpl",
        "<i>" + std::to_string(k) + "</i>" + (k < 49 ? next : "<b><slot></slot></b>"));
    want += "<i>" + std::to_string(k) + "</i>";
  }
  want += "<b>X</b>";
  // ProcessHTML prints only when it fails, so a successful run must leave the captured output
  // empty.
  testing::internal::CaptureStdout();
  auto got = ProcessHTML("<part src=\"app/c/p0.tpl\">X</part>", "app/route/page.gen.tpl");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(got.err) << got.err.text();
  EXPECT_EQ(got.value, want);
}

}  // namespace
}  // namespace gen::partial
