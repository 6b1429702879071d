/*
 * Runs the page generator against small template trees in a temporary directory and compares what
 * it leaves on disk, returns and prints with exact expected text. The early tests feed single
 * helpers such as script extraction, the module check and the tree walk; the later ones run one
 * pass, then a whole Generator. A source x.tpl becomes a twin x.gen.tpl that the later passes read
 * and write back, while its scripts go to app/pub/gen and its rules to app/pub/css/app.gen.css.
 * Class names are random, so tests read the name back from a twin and put it into the expected
 * text. Paths are relative, so a TempDir has to exist before folders or files are made.
 */
#include "gen/main.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "gen/html.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace gen {
namespace {

namespace fs = std::filesystem;
using utils::TempDir;

// A failed read yields the error text in angle brackets instead of an empty string, so a
// comparison with the expected content fails and shows the cause.
std::string Read(const std::string& path) {
  auto r = utils::ReadFile(path);
  return r.err ? "<" + r.err.text() + ">" : r.value;
}

// Needs a non-empty search text: an empty one is found at every position, and the loop would not
// end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the search
  // text is not replaced again.
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// The class name the component pass gave a twin: the first class="..." entry's last 8 bytes.
std::string ClassOf(const std::string& twin) {
  size_t at = twin.find("class=\"");
  // A twin without any class attribute gives an empty name, which the callers' comparisons then
  // show.
  if (at == std::string::npos) return "";
  // The 7 is the length of class=" including the quote, so the search finds the closing quote of
  // the same attribute.
  size_t end = twin.find('"', at + 7);
  // The generated name is appended after the classes the author wrote: class="card AbCdEfGh" gives
  // AbCdEfGh. The value has to be at least 8 bytes long.
  return twin.substr(end - 8, 8);
}

// Creates the two output folders under the current directory. The tests on missing folders leave
// this call out or build the tree by hand.
void MakePub() {
  fs::create_directories("app/pub/css");
  fs::create_directories("app/pub/gen");
}

TEST(GenRandName, EightOfFiftyTwoLettersUniformly) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Length zero is valid input and gives an empty name.
  EXPECT_EQ(genRandName(0), "");
  std::map<char, int> counts;
  // 26000 names of 8 letters are 208000 draws, which over 52 letters makes the 4000 expected for
  // each.
  const int names = 52 * 4000 / 8;
  for (int i = 0; i < names; ++i) {
    std::string name = genRandName(8);
    ASSERT_EQ(name.size(), 8u);
    for (char c : name) {
      ASSERT_NE(letters.find(c), std::string::npos) << name;
      ++counts[c];
    }
  }
  // 4000 expected per letter, standard deviation about 63: a skewed or short alphabet shows.
  ASSERT_EQ(counts.size(), 52u);
  // The tolerance of 600 is more than nine standard deviations, so a uniform generator practically
  // never fails here by chance, while a letter drawn a fifth too often or too rarely does.
  for (auto [c, n] : counts) EXPECT_NEAR(n, 4000, 600) << c;
  // Two equal names in a row have a chance of 1 in 52 to the power of 8, about 1 in 53 million
  // million.
  EXPECT_NE(genRandName(8), genRandName(8));
}

TEST(ScriptFileText, ByteForByte) {
  // The function name is the class name plus the script's number, the same form that the generated
  // files use. The body begins and ends with a newline to show that it is copied without trimming.
  const std::string fn = "AbCdEfGh0", cls = "AbCdEfGh", body = "\n  let a = 1;\n";
  // The lines after the body, as indentation and text.
  std::string tail;
  // Puts the newline in front of each line rather than behind it, so that the tail can follow the
  // body directly. Tabs come before spaces, as the expected text mixes both.
  auto line = [&](int tabs, int spaces, const std::string& text) {
    tail += "\n" + std::string(tabs, '\t') + std::string(spaces, ' ') + text;
  };
  line(4, 0, "if(typeof unload == \"undefined\")");
  line(1, 16, "return");
  line(0, 0, "");
  line(1, 12, "const watchInt = setInterval(() => {");
  line(1, 20, "let watch = document.querySelector(\"." + cls + "\");");
  line(1, 20, "if (!watch) {");
  line(1, 24, "unload();");
  line(1, 24, "clearInterval(watchInt);");
  line(1, 20, "}");
  line(1, 12, "},100);");
  line(1, 8, "}");
  line(2, 0, "}");
  line(3, 0, fn + "()");
  // The text ends in a newline and two tabs with nothing after them; this empty line supplies
  // them.
  line(2, 0, "");
  const std::string want =
      "if (typeof " + fn + " === 'undefined') {window." + fn + " = () => {" + body + tail;
  EXPECT_EQ(scriptFileText(fn, cls, body), want);
  // The two fixed pieces around the class name are 171 and 186 bytes.
  std::string text = scriptFileText("N", "", "");
  size_t head = std::string("if (typeof N === 'undefined') {window.N = () => {").size();
  // With an empty class and body the two fixed pieces meet, so the whole length is the head, 171,
  // 186 and the closing call with its newline and two tabs.
  EXPECT_EQ(text.size(), head + 171 + 186 + std::string("N()\n\t\t").size());
  // The first piece has to end in the dot of the class selector and the second has to begin by
  // closing that string, or the class name would land in the wrong place.
  EXPECT_EQ(text.substr(head, 171).back(), '.');
  EXPECT_EQ(text.substr(head + 171, 3), "\");");
}

TEST(ProcessJs, ExtractsPlainScriptsIntoFiles) {
  const std::string cls = "C";
  auto tag = [](int n) {
    return "<script defer src=\"/app/pub/gen/C" + std::to_string(n) + ".gen.js\"></script>";
  };
  // A module keeps its type on the loading tag; the other attributes of the source script, such as
  // async or id, are dropped.
  auto modTag = [](int n) {
    return "<script type=\"module\" defer src=\"/app/pub/gen/C" + std::to_string(n) +
           ".gen.js\"></script>";
  };
  // Each row gives the markup before and after and the bodies that go to files. A script is
  // extracted when it has no non-empty src, no non-empty inline value and a type that is absent,
  // empty, JavaScript or module, compared without case or outer blanks. Scripts are numbered in
  // document order, and their tags are placed together as the first children of the first live
  // element that has the class. So in the first row C0 and C1 stand ahead of the inline script,
  // although that one came first in the source.
  struct Case {
    const char* name;
    std::string in, want;
    std::map<std::string, std::string> files;  // script name -> body
  } cases[] = {
      {"inline kept, plain and module extracted",
       "<div class=\"C\"><script inline=\"1\">a()</script><script>b()</script>"
       "<script type=\"module\">c()</script></div>",
       "<div class=\"C\">" + tag(0) + modTag(1) + "<script inline=\"1\">a()</script></div>",
       {{"C0", "b()"}, {"C1", "c()"}}},
      {"valueless and empty inline are extracted",
       "<p class=\"C\">x</p><script inline>v()</script><script inline=\"\">w()</script>",
       "<p class=\"C\">" + tag(0) + tag(1) + "x</p>",
       {{"C0", "v()"}, {"C1", "w()"}}},
      {"src kept, empty src extracted",
       "<b class=\"C\"></b><script src=\"/x.js\"></script><script src=\"\">e()</script>",
       "<b class=\"C\">" + tag(0) + "</b><script src=\"/x.js\"></script>",
       {{"C0", "e()"}}},
      {"other attributes leave no trace",
       "<b class=\"C\"></b><script type=\"text/javascript\" async id=\"k\">t()</script>"
       "<script type=\" MODULE\">u()</script>",
       "<b class=\"C\">" + tag(0) + modTag(1) + "</b>",
       {{"C0", "t()"}, {"C1", "u()"}}},
      {"src however quoted stays",
       "<b class=\"C\"></b><script src='x.js'></script><script src=y.js></script>",
       "<b class=\"C\"></b><script src='x.js'></script><script src=y.js></script>",
       {}},
      {"JavaScript types are extracted",
       "<b class=\"C\"></b><script type=\"\">a()</script><script type=\" Text/JavaScript "
       "\">b()</script>"
       "<script type=application/x-javascript>c()</script><script "
       "language=\"javascript\">d()</script>",
       "<b class=\"C\">" + tag(0) + tag(1) + tag(2) + tag(3) + "</b>",
       {{"C0", "a()"}, {"C1", "b()"}, {"C2", "c()"}, {"C3", "d()"}}},
      {"data blocks and other languages stay untouched",
       "<b class=\"C\"></b><script type=\"application/json\">{\"a\": 1}</script>"
       "<script type=\"application/ld+json\">{}</script><script type=importmap>{}</script>"
       "<script type=\"speculationrules\">{}</script><script "
       "type='text/template'><p>{{.X}}</p></script>"
       "<script type=\"text/javascript; charset=utf-8\">x</script><script "
       "language=vbscript>v</script>"
       "<script>j()</script>",
       "<b class=\"C\">" + tag(0) +
           "</b><script type=\"application/json\">{\"a\": 1}</script>"
           "<script type=\"application/ld+json\">{}</script><script type=importmap>{}</script>"
           "<script type=\"speculationrules\">{}</script><script "
           "type='text/template'><p>{{.X}}</p></script>"
           "<script type=\"text/javascript; charset=utf-8\">x</script><script "
           "language=vbscript>v</script>",
       {{"C0", "j()"}}},
      {"tags skip elements whose content is not live markup",
       "<noscript class=\"C\"><p class=\"C\">n</p></noscript><template class=\"C\"><i "
       "class=\"C\"></i>"
       "<template></template><u class=\"C\"></u></template><textarea class=\"C\"><b "
       "class=\"C\"></textarea>"
       "<iframe class=\"C\"></iframe><NOEMBED class=\"C\"></NOEMBED><noframes "
       "class=\"C\"></noframes>"
       "<svg class=\"C\"><g class=\"C\"></g></svg><main class=\"C\">m</main><script>f()</script>",
       "<noscript class=\"C\"><p class=\"C\">n</p></noscript><template class=\"C\"><i "
       "class=\"C\"></i>"
       "<template></template><u class=\"C\"></u></template><textarea class=\"C\"><b "
       "class=\"C\"></textarea>"
       "<iframe class=\"C\"></iframe><NOEMBED class=\"C\"></NOEMBED><noframes "
       "class=\"C\"></noframes>"
       "<svg class=\"C\"><g class=\"C\"></g></svg><main class=\"C\">" +
           tag(0) + "m</main>",
       {{"C0", "f()"}}},
      {"no classed element: removed, written, loaded nowhere",
       "<p>x</p><script>s()</script>",
       "<p>x</p>",
       {{"C0", "s()"}}},
      {"deep inside a part",
       "<div class=\"C\"><part src=\"p\"><ul><li><script>n()</script></li></ul></part></div>",
       "<div class=\"C\">" + tag(0) + "<part src=\"p\"><ul><li></li></ul></part></div>",
       {{"C0", "n()"}}},
      {"tags go into the first classed element",
       "<script>f()</script><main class=\"C\"><p class=\"C\">y</p></main>",
       "<main class=\"C\">" + tag(0) + "<p class=\"C\">y</p></main>",
       {{"C0", "f()"}}},
      {"raw body kept as written",
       "<i class=\"C\"></i><script>if (a<b) x(\"</p>\");\n</script>",
       "<i class=\"C\">" + tag(0) + "</i>",
       {{"C0", "if (a<b) x(\"</p>\");\n"}}},
      {"nothing to extract",
       "<i class=\"C\">k</i><script inline=\"true\">z()</script>",
       "<i class=\"C\">k</i><script inline=\"true\">z()</script>",
       {}},
      // The element's content is set anew also with no tags: read on its own, the raw text of
      // <styles> is markup, and the byte after "</script" becomes ">".
      {"content read again without tags",
       "<styles class=\"C\">a</script b</styles>",
       "<styles class=\"C\">a</script>b</style>>",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own directory; files from an earlier row would otherwise satisfy or break
    // the checks on names such as C0.
    TempDir dir;
    MakePub();
    EXPECT_EQ(ProcessJs(c.in, cls), c.want);
    // The file holds the wrapped body, so the expected content is built with the function that
    // ScriptFileText checks byte for byte.
    for (const auto& [name, body] : c.files)
      EXPECT_EQ(Read("app/pub/gen/" + name + ".gen.js"), scriptFileText(name, cls, body)) << name;
    // Numbering starts at 0, so the count of expected files is the first number that must not be
    // used. With two files, C0 and C1 exist and C2 must not; with none, C0 must not.
    EXPECT_FALSE(fs::exists("app/pub/gen/C" + std::to_string(c.files.size()) + ".gen.js"));
  }
}

TEST(ProcessJs, UnwritableScriptFileIsReported) {
  TempDir dir;  // no app/pub/gen
  testing::internal::CaptureStdout();
  // A failed write is printed but does not stop the extraction: both scripts leave the markup,
  // both tags are still inserted, and the number moves on from K0 to K1.
  EXPECT_EQ(
      ProcessJs("<b class=\"K\"></b><script>x()</script><script type=module>y()</script>", "K"),
      "<b class=\"K\"><script defer src=\"/app/pub/gen/K0.gen.js\"></script>"
      "<script type=\"module\" defer src=\"/app/pub/gen/K1.gen.js\"></script></b>");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: open app/pub/gen/K0.gen.js: no such file or directory\n"
            "ERROR: open app/pub/gen/K1.gen.js: no such file or directory\n");
}

TEST(ModuleScripts, WhichBodiesMustStandAtTheTop) {
  // True means that the body has an import or export declaration or an await outside any function,
  // which JavaScript allows only at the top level of a module. The same words do not count inside
  // strings, comments, regular expressions or template text, as property names, in import(...) or
  // in import.meta. Code around a template literal still counts, as in the row where an import
  // follows one. The rows with slashes check that a division is not taken for the start of a
  // regular expression, and the reverse.
  const std::pair<const char*, bool> cases[] = {
      {"import {a} from \"/app/pub/x.js\";\na();", true},
      {"\n  import * as ns from './a.js'\n", true},
      {"import \"/side.js\"", true},
      {"export const x = 1;", true},
      {"let y = 2;\nexport default function () {}", true},
      {"const m = await fetch('/x');", true},
      {"f(`a${b}c`); import {d} from '/d.js'", true},
      {"a(); import(\"/x.js\").then(f)", false},
      {"if (import.meta.url) {}", false},
      {"function f() { return 1; } // import x from \"y\"", false},
      {"/* export */ const s = \"import x from 'y'\", q = 'export';", false},
      {"const t = `${a} import x`;", false},
      {"const t = `${ {a: \"}\"}.a } export ${`${u}`} await`;", false},
      {"obj.import(1); x.export = 2; o\n.await", false},
      {"async function g() { await f(); }", false},
      {"const r = /import x/; y = a / b / c; z = (d) / e / f", false},
      {"if (x) { const r = /[/]export/g.test(s) }", false},
  };
  for (const auto& [js, top] : cases) EXPECT_EQ(needsModuleTopLevel(js), top) << js;
}

TEST(ModuleScripts, DeclarationsStandAtTheTopOfTheFile) {
  TempDir dir;
  MakePub();
  // The body ends in a line comment without a newline. The newline put between it and the wrapper
  // is therefore needed, as the function definition would otherwise become part of the comment.
  const std::string imports = "import {f} from \"/app/pub/js/f.js\";\nf(); // done";
  // The returned markup is not needed here; the test looks at the three files, numbered in source
  // order. The third script is not a module and has only a dynamic import and a name that starts
  // with import.
  ProcessJs(
      "<b class=\"C\"></b><script type=\"module\">" + imports +
          "</script>"
          "<script type=\"module\">g()</script><script>import(\"/h.js\"); let importx</script>",
      "C");
  // The body first, as written; then the function with the watcher, defined once and called.
  EXPECT_EQ(Read("app/pub/gen/C0.gen.js"), imports + "\n" + scriptFileText("C0", "C", ""));
  // The same text comes from the function that builds it, without going through the disk. The
  // wrapper gets an empty body because the real one already stands above it and would run twice.
  EXPECT_EQ(moduleFileText("C0", "C", imports), imports + "\n" + scriptFileText("C0", "C", ""));
  // Modules without declarations and plain scripts keep the wrapped form.
  EXPECT_EQ(Read("app/pub/gen/C1.gen.js"), scriptFileText("C1", "C", "g()"));
  EXPECT_EQ(Read("app/pub/gen/C2.gen.js"),
            scriptFileText("C2", "C", "import(\"/h.js\"); let importx"));
}

TEST(LoaderHome, TemplateBlockAroundTheElement) {
  // Each row holds the markup, the start tag of the element that takes the loading tags, and the
  // keyword of the template block open around it. Blocks closed before the element do not count:
  // in the range row the inner if has ended, so range remains. Actions inside the element's own
  // tag, block words in a template comment and a closing brace pair inside a quoted string must
  // not disturb the tracking, and an element within <template> is passed over.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"<p class=\"C\">a</p>", "<p class=\"C\">", ""},
      {"{{if .X}}x{{end}}<p class=\"C\">a</p>", "<p class=\"C\">", ""},
      {"{{if .X}}<p class=\"C\">a</p>{{end}}", "<p class=\"C\">", "if"},
      {"{{- with .X -}}<p class=\"C\">a</p>{{end}}", "<p class=\"C\">", "with"},
      {"{{range .L}}{{if .A}}{{else}}{{end}}<p class=\"C\">{{end}}", "<p class=\"C\">", "range"},
      {"<div {{if .On}}hidden{{end}} class=\"C\">", "<div {{if .On}}hidden{{end}} class=\"C\">",
       ""},
      {"{{/* {{if .X}} */}}<p class=\"C\">a</p>", "<p class=\"C\">", ""},
      {"{{if eq .A \"}}\"}}<template><b class=\"C\"></b></template><i class=\"C\"></i>{{end}}",
       "<i class=\"C\">", "if"},
      {"<p>a</p>", nullptr, ""},
  };
  for (const auto& [html, token, branch] : cases) {
    auto doc = domquery::LoadHTML(html);
    // The starting value shows that the function sets the keyword itself, also when it is empty or
    // when no element is found.
    std::string got = "unset";
    domquery::Node* home = loaderHome(doc->Root(), "C", &got);
    // A null pointer in the table means that no element has the class. Both sides turn null into
    // an empty string, because a string cannot be compared with a null character pointer.
    EXPECT_EQ(home == nullptr ? "" : home->token, token == nullptr ? "" : token) << html;
    EXPECT_EQ(got, branch) << html;
  }
}

// The component pass reads the template once; it must give what the three steps give when each
// reads the text the step before printed.
TEST(ComponentMarkup, SameAsTheStepsOneAfterTheOther) {
  // Many of these inputs are broken on purpose: unclosed tags, stray end tags, or a style element
  // that splits another tag. Printing and reading such text again can give another tree, and that
  // is where a single pass could differ from the three steps.
  const std::string cases[] = {
      "<div><h2>Hi</h2><style>h2{color:red}</style><script>x()</script></div>",
      "<style>a{}</style><p>x</p><style>b{}</style><script type=\"module\">m()</script>",
      "<style></style><style>b{}</style>",
      "a<style>s{}</style>b<i>c</i>",
      "<scr<style>x{}</style>ipt>alert()</script><b>k</b>",  // a tag formed by the removal
      "<p><?= $x ?><style>q{}</style></p><a href=\"<?= u ?>\">l</a><script>y()</script>",
      "<a <b>x</b><style>s{}</style><script>z()</script>",
      "<i>x</i><script>w()</script><p",
      "</div></div><p>a</p><style>c{}</style>",
      "<br/><img src=\"a\"/><script inline=\"1\">k()</script><script>v()</script>",
      "<ul><li>a<li>b<script>s()</script></ul>",
      "<style>x</style",
      "<script>a</style>b</script><em>e</em>",
      "<< >><style>t{}</style>",
      "text only",
      // A raw script body that starts like a tag is an element whose rewritten start tag reads
      // differently: here the steps find one script where a single document would find two.
      ("<ul><li>a<li>b<script x=\"1\"ul><li>a<li>b<script x=\"1\">s()m()</scr</ul>"
       "<style></style><style>b{}</style>"),
      "<p <a>x</a>y<i>?>",
      "a<style>s{}</style>b<script>c()</script><script>d()",  // text joins across the removal
      "<<style>x{}</style>script>y()</script><b>k</b>",       // a script formed by the removal
      "<!-- c<style>x{}</style>--><p>p</p><script>z()</script>",
      // The first classed element reads its content as raw text; read on its own, the content
      // changes ("</script b" becomes "</script>b") even with no script tags to put in front.
      "<styles>a</script b</styles>",
  };
  // All inputs share one directory, so the script folder has to be emptied after each of the two
  // runs.
  TempDir dir;
  MakePub();
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    testing::internal::CaptureStdout();
    std::string css;
    // The markup is the return value, while the rules come back through the last argument.
    std::string got = componentMarkup(text, "C", css);
    std::string printedOnce = testing::internal::GetCapturedStdout();
    // Path and content of every script file are kept in memory, because the second run uses the
    // same class C and so the same file names.
    std::map<std::string, std::string> filesOnce;
    for (auto& e : fs::directory_iterator("app/pub/gen"))
      filesOnce[e.path().string()] = Read(e.path());
    // Without this, a file written only by the first run would still be there and be counted for
    // the second one too.
    fs::remove_all("app/pub/gen");
    fs::create_directory("app/pub/gen");

    testing::internal::CaptureStdout();
    // The order is that of the pipeline: the class goes on first, because the script step looks
    // for a classed element. ExtractCSS returns the rules and also takes the style element out of
    // html, and ProcessJs then reads that changed text.
    std::string html = AddClassAttr(text, "C");
    std::string wantCss = ExtractCSS(html);
    std::string want = ProcessJs(html, "C");
    std::string printedSteps = testing::internal::GetCapturedStdout();
    std::map<std::string, std::string> filesSteps;
    for (auto& e : fs::directory_iterator("app/pub/gen"))
      filesSteps[e.path().string()] = Read(e.path());
    fs::remove_all("app/pub/gen");
    fs::create_directory("app/pub/gen");

    EXPECT_EQ(got, want);
    EXPECT_EQ(css, wantCss);
    // The messages are compared as well as the results, so the single pass may not report a parse
    // error more or less often than the steps do.
    EXPECT_EQ(printedOnce, printedSteps);  // "Parse Error: Unclosed tag" lines
    EXPECT_EQ(filesOnce, filesSteps);
  }
}

TEST(WalkTree, RootFirstByteOrderLinksNotFollowed) {
  TempDir dir;
  // The names are chosen so that byte order differs from alphabetical order: B (66) comes before a
  // (97), and within r/b the folder A comes before the file c. A folder's content takes its place
  // among its siblings.
  for (const char* f : {"r/a", "r/B", "r/a.b", "r/b/c", "r/b/A/z", "r/d"}) TempDir::Put(f, "x");
  // An empty folder yields no call, so r/e is missing from the expected list.
  fs::create_directories("r/e");
  // A link target is resolved from the link's own folder, so this one points to r/b. Were it
  // entered, the files in r/b would appear a second time under r/l.
  fs::create_symlink("b", "r/l");        // a link to a directory is handed over, not entered
  fs::create_symlink("nowhere", "r/m");  // a dangling one too
  std::vector<std::string> seen;
  // An empty error tells the walk to go on; record never stops it.
  auto record = [&](const std::string& p) {
    seen.push_back(p);
    return utils::Error();
  };
  EXPECT_FALSE(walkTree("r", record));
  EXPECT_EQ(seen, (std::vector<std::string>{"r/B", "r/a", "r/a.b", "r/b/A/z", "r/b/c", "r/d", "r/l",
                                            "r/m"}));

  seen.clear();
  // An error from the callback ends the walk and is returned as it is. The failing file is deep in
  // r/b/A, so the stop has to pass through two levels: neither r/b/c nor r/d is visited.
  utils::Error err = walkTree("r", [&](const std::string& p) {
    seen.push_back(p);
    return p == "r/b/A/z" ? utils::Error("stop here") : utils::Error();
  });
  EXPECT_EQ(err.text(), "stop here");
  EXPECT_EQ(seen, (std::vector<std::string>{"r/B", "r/a", "r/a.b", "r/b/A/z"}));

  seen.clear();
  EXPECT_FALSE(walkTree("r/a", record));  // a file as the root is processed itself
  EXPECT_EQ(seen, std::vector<std::string>{"r/a"});
  EXPECT_EQ(walkTree("missing", record).text(), "lstat missing: no such file or directory");
}

// Two components through the whole pipeline: twins, script file and style sheet.
TEST(GeneratePages, TwoComponentWorkedExample) {
  TempDir dir;
  MakePub();
  Generator run;
  // Each rule takes another path: a comment and a double space to normalise, a pseudo-class, a
  // :global and a :cascade rule, a media query and :root.
  const std::string a =
      "<div class=\"card\"><h2>Hi</h2><style>/* card */\n"
      ".card  h2 { color: red; }\n"
      "p:hover{color:blue}\n"
      ":global body{margin:0}\n"
      "a:cascade{color:green}\n"
      "@media (max-width:600px){ .card{gap:0} }\n"
      ":root{--x:1}\n"
      "</style></div>";
  // Repeats the media condition of the first component, so that the two blocks have to be merged,
  // and adds a script and a second :cascade rule.
  const std::string c =
      "<section><p class=\"note\">n</p><script>let x = 1;</script><style>.box{margin:1px}\n"
      "@media (max-width:600px){.box{margin:0}}\n"
      ".note :cascade{x:y}</style></section>";
  TempDir::Put("app/a.tpl", a);
  TempDir::Put("app/b/c.tpl", c);
  // Fixes the process's mask for the permission check below. 022 clears only write bits for group
  // and others, which 0655 does not have, so the mode arrives unchanged; a mask of 077 would turn
  // it into 0600.
  umask(022);

  testing::internal::CaptureStdout();
  utils::Error err = run.GeneratePages("app");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(err) << err.text();

  std::string twinA = Read("app/a.gen.tpl"), twinB = Read("app/b/c.gen.tpl");
  std::string clsA = ClassOf(twinA), clsB = ClassOf(twinB);
  // The checks below search and build text with these names, so a wrong length ends the test here
  // and prints the twin.
  ASSERT_EQ(clsA.size(), 8u) << twinA;
  ASSERT_EQ(clsB.size(), 8u) << twinB;
  EXPECT_NE(clsA, clsB);
  // An existing class attribute is extended, with the new name last; an element without one gets a
  // new attribute. The style element is gone.
  EXPECT_EQ(twinA, "<div class=\"card " + clsA + "\"><h2 class=\"" + clsA + "\">Hi</h2></div>");
  // The loading tag is the first child of the section, although the script stood after the
  // paragraph in the source.
  EXPECT_EQ(twinB, "<section class=\"" + clsB + "\"><script defer src=\"/app/pub/gen/" + clsB +
                       "0.gen.js\"></script><p class=\"note " + clsB + "\">n</p></section>");
  EXPECT_EQ(Read("app/pub/gen/" + clsB + "0.gen.js"),
            scriptFileText(clsB + "0", clsB, "let x = 1;"));
  // The fixed names stand for the two random ones. :cascade rules come first, those of the later
  // component ahead, with the class as an ancestor. The :global rule follows without a class, then
  // the scoped rules in walk order, where the class is added to each compound selector, so .card
  // h2 gets it twice. :root stays as it is. The shared media condition forms one block at the end.
  std::string sheet =
      ".QrStUvWx .note {x:y}.QrStUvWx .note {x:y}.AbCdEfGh a{color:green}"
      ".AbCdEfGh a{color:green} body{margin:0}.card.AbCdEfGh h2.AbCdEfGh{ color: red; }"
      "p:hover.AbCdEfGh{color:blue}:root{--x:1}.box.QrStUvWx{margin:1px}"
      "@media (max-width:600px){.card.AbCdEfGh{gap:0}.box.QrStUvWx{margin:0}}";
  EXPECT_EQ(Read("app/pub/css/app.gen.css"),
            ReplaceAll(ReplaceAll(sheet, "AbCdEfGh", clsA), "QrStUvWx", clsB));

  // Sources are only read; what is written is created with 0655.
  EXPECT_EQ(Read("app/a.tpl"), a);
  EXPECT_EQ(Read("app/b/c.tpl"), c);
  for (const std::string& p :
       {std::string("app/a.gen.tpl"), std::string("app/b/c.gen.tpl"),
        "app/pub/gen/" + clsB + "0.gen.js", std::string("app/pub/css/app.gen.css")})
    EXPECT_EQ(fs::status(p).permissions(), static_cast<fs::perms>(0655)) << p;
}

// One component each: its twin (C standing for its class) and the style sheet it gives.
TEST(GeneratePages, ComponentPassEdgeCases) {
  // The twin's name comes from replacing the first .tpl in the path, so app/x.tpl.bak gives
  // app/x.gen.tpl.bak. Every source begins with <i></i>, which guarantees a class attribute for
  // the name to be read from.
  struct Case {
    const char* name;
    std::string path, source, twinPath, twin, sheet;
  } cases[] = {
      {"no style element", "app/x.tpl", "<i></i><p>x</p>", "app/x.gen.tpl",
       "<i class=\"C\"></i><p class=\"C\">x</p>", ""},
      {"empty style element stays", "app/x.tpl", "<i></i><style></style>", "app/x.gen.tpl",
       "<i class=\"C\"></i><style></style>", ""},
      {"only the first style element", "app/x.tpl",
       "<i></i><style>a{x:1}</style><style>b{y}</style>", "app/x.gen.tpl",
       "<i class=\"C\"></i><style>b{y}</style>", "a.C{x:1}"},
      {"an empty first style takes nothing", "app/x.tpl",
       "<i></i><style></style><style>b{y}</style>", "app/x.gen.tpl",
       "<i class=\"C\"></i><style></style><style>b{y}</style>", ""},
      {"x.tpl.bak is a component; later passes take its twin", "app/x.tpl.bak",
       "<i></i><block><block>b</block>c</block>", "app/x.gen.tpl.bak", "<i class=\"C\"></i>bc", ""},
      {"blocks unwrapped from the outside in", "app/r/p.tpl",
       "<i></i><main><block><block>a</block>b</block></main>", "app/r/p.gen.tpl",
       "<i class=\"C\"></i><main class=\"C\">ab</main>", ""},
      {"template actions pass through", "app/x.tpl",
       "<i></i><p>{{.Sess.User_name}}</p><style>p{x}</style>", "app/x.gen.tpl",
       "<i class=\"C\"></i><p class=\"C\">{{.Sess.User_name}}</p>", "p.C{x}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakePub();
    Generator run;
    TempDir::Put(c.path, c.source);
    testing::internal::CaptureStdout();
    utils::Error err = run.GeneratePages("app");
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(err) << err.text() << printed;
    std::string twin = Read(c.twinPath), cls = ClassOf(twin);
    // The quoted form is replaced, not the bare letter, so a capital C elsewhere in the text would
    // stay. In the style sheet the leading dot does the same.
    EXPECT_EQ(twin, ReplaceAll(c.twin, "\"C\"", "\"" + cls + "\""));
    EXPECT_EQ(Read("app/pub/css/app.gen.css"), ReplaceAll(c.sheet, ".C", "." + cls));
    // The source must come through the run unchanged; only the twin is rewritten.
    EXPECT_EQ(Read(c.path), c.source);
  }
}

// The loading tags inside a template block load the scripts in that branch only: the generator
// names the template, once, and writes the twin as always.
TEST(GeneratePages, WarnsOfLoadingTagsInsideATemplateBlock) {
  // The second value is the whole output if it starts with WARNING, a part of it if it is only a
  // keyword, and empty if nothing may be printed. The third row has an if block that is closed
  // before the classed paragraph, so its tags are always rendered.
  const std::pair<std::string, std::string> cases[] = {
      {"{{if .X}}<p>a</p>{{end}}<script>s()</script>",
       "WARNING: app/r/x.tpl: the tags that load its scripts stand inside a {{if}} block, so the "
       "page loads the scripts only when that block renders; put a classed element outside the "
       "block first\n"},
      {"{{range .L}}<p>a</p>{{end}}<script>s()</script>", "{{range}}"},
      {"{{if .X}}x{{end}}<p>a</p><script>s()</script>", ""},
      {"{{if .X}}<p>a</p>{{end}}", ""},  // no scripts, no tags
  };
  for (const auto& [source, warning] : cases) {
    SCOPED_TRACE(source);
    TempDir dir;
    MakePub();
    Generator run;
    TempDir::Put("app/r/x.tpl", source);
    testing::internal::CaptureStdout();
    ASSERT_FALSE(run.GeneratePages("app"));
    std::string printed = testing::internal::GetCapturedStdout();
    if (warning.empty()) EXPECT_EQ(printed, "");
    else if (warning.starts_with("WARNING")) EXPECT_EQ(printed, warning);
    else EXPECT_NE(printed.find(warning + " block"), std::string::npos) << printed;
    // Extraction goes ahead with or without a warning. The loading tags carry attributes, so the
    // bare start tag can only come from a source script that was left in place.
    EXPECT_EQ(Read("app/r/x.gen.tpl").find("<script>"), std::string::npos);
  }
}

TEST(GeneratePages, RulesGroupedByComponentInWalkOrder) {
  TempDir dir;
  MakePub();
  Generator run;
  // The files are created in the reverse of walk order, so the expected a, c, d cannot come from
  // the order of creation. app/b/c.tpl falls between the other two because its folder sorts there.
  TempDir::Put("app/d.tpl", "<i></i><style>d{}</style>");
  TempDir::Put("app/b/c.tpl", "<i></i><style>c{}</style>");
  TempDir::Put("app/a.tpl", "<i></i><style>a{}</style>");
  // A copy of the list at namespace level, which has the same name as the generator's member and
  // must be the same after the run.
  const cssRuleList defaultRules = appRuleList;
  ASSERT_FALSE(run.GeneratePages("app"));
  // One entry for each component, as each has a single rule.
  EXPECT_EQ(run.appRuleList.size(), 3u);
  EXPECT_EQ(appRuleList, defaultRules);  // each generator owns its rules
  std::string clsA = ClassOf(Read("app/a.gen.tpl")), clsC = ClassOf(Read("app/b/c.gen.tpl")),
              clsD = ClassOf(Read("app/d.gen.tpl"));
  EXPECT_EQ(Read("app/pub/css/app.gen.css"), "a." + clsA + "{}c." + clsC + "{}d." + clsD + "{}");
}

TEST(GeneratePages, TwoRunsDrawNewNames) {
  TempDir dir;
  MakePub();
  TempDir::Put("app/a.tpl", "<p>x</p><script>go()</script>");
  // The free function is used here, and each call draws fresh names. Regenerate on one Generator
  // keeps them instead.
  ASSERT_FALSE(GeneratePages("app"));
  std::string first = Read("app/a.gen.tpl");
  ASSERT_FALSE(GeneratePages("app"));
  std::string second = Read("app/a.gen.tpl");
  // The twin is overwritten in place, so its text has to be saved between the runs; the script
  // files get new names and pile up.
  EXPECT_NE(ClassOf(first), ClassOf(second));
  EXPECT_TRUE(fs::exists("app/pub/gen/" + ClassOf(first) + "0.gen.js"));  // earlier files stay
  EXPECT_TRUE(fs::exists("app/pub/gen/" + ClassOf(second) + "0.gen.js"));
}

// Pass 4 hands each marked image to the variant step with the template's own folder.
TEST(GeneratePages, ImagePassUsesTheTemplatesFolder) {
  TempDir dir;
  MakePub();
  // Only the first image has both the webp mark and a src, and only its src may change. The second
  // lacks the mark, the third lacks the src, and both must pass through without an error. The path
  // img/x.png is relative to app/r, where the file is created.
  TempDir::Put("app/r/p.tpl",
               "<img webp src=\"img/x.png\"><img src=\"img/y.png\"><img webp><b>k</b>");
  TempDir::Put("app/r/img/x.png", "png");
  TempDir::Put("app/pub/gen/x0000.webp", "made earlier");  // so no converter runs
  testing::internal::CaptureStdout();
  ASSERT_FALSE(GeneratePages("app"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string twin = Read("app/r/p.gen.tpl"), cls = ClassOf(twin);
  EXPECT_EQ(twin, "<img webp src=\"/app/pub/gen/x0000.webp\" class=\"" + cls +
                      "\"><img src=\"img/y.png\" class=\"" + cls + "\"><img webp class=\"" + cls +
                      "\"><b class=\"" + cls + "\">k</b>");
}

// A fixture for one pass: app/a, app/m (the fault) and app/z in walk order.
struct PassFixture {
  enum Fault { kUnreadable, kUnwritable };
  // The extension chooses the pass under test: .tpl files are the input of the first pass,
  // .gen.tpl files that of the later ones.
  PassFixture(Fault fault, const char* ext) {
    MakePub();
    TempDir::Put(std::string("app/a") + ext, "<p>a</p>");
    TempDir::Put(std::string("app/z") + ext, "<block>z</block>");
    std::string m = std::string("app/m") + ext;
    // The walk hands over a dangling link like any other file, so the failure comes only when the
    // pass opens it.
    if (fault == kUnreadable) fs::create_symlink("nowhere", m);
    else fs::create_symlink("/proc/version", m);  // readable; every write fails
    // Files left alone keep this time stamp.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    // Only z is given the old time. It comes last in the walk, so its time stamp tells whether the
    // pass went on after the fault at m.
    utimensat(AT_FDCWD, (std::string("app/z") + ext).c_str(), old, 0);
  }
  // A missing file counts as not rewritten, as stat then fails.
  static bool Rewritten(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec != 1000;
  }
};

TEST(Passes, ErrorTable) {
  using Pass = utils::Error (*)(const std::string&);
  const std::string noFile = "open app/m.gen.tpl: no such file or directory";
  // Reading through the link works and the fault appears only on writing, so this message shows
  // that the pass got as far as writing m back.
  const std::string noWrite = "write app/m.gen.tpl: input/output error";
  // The four passes treat faults differently. A read error is returned by all but the layout pass,
  // which stops without reporting it; a write error is returned by the partials pass alone, and
  // the others go on to z.
  struct Case {
    const char* name;
    Pass pass;
    PassFixture::Fault fault;
    std::string error;  // the pass's result
    bool laterWritten;  // whether app/z.gen.tpl was written back
    std::string printed;
  } cases[] = {
      {"partials: read error stops", processPartials, PassFixture::kUnreadable, noFile, false, ""},
      {"partials: write error stops", processPartials, PassFixture::kUnwritable, noWrite, false,
       ""},
      {"layout: read error ends the pass only", processLayout, PassFixture::kUnreadable, "", false,
       ""},
      {"layout: write error ignored", processLayout, PassFixture::kUnwritable, "", true, ""},
      {"images: read error stops", ProcessImg, PassFixture::kUnreadable, noFile, false, ""},
      {"images: write error ignored", ProcessImg, PassFixture::kUnwritable, "", true, ""},
      {"blocks: read error stops", cleanBlocks, PassFixture::kUnreadable, noFile, false, ""},
      {"blocks: write error ignored", cleanBlocks, PassFixture::kUnwritable, "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PassFixture fixture(c.fault, ".gen.tpl");
    testing::internal::CaptureStdout();
    utils::Error err = c.pass("app");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(err.text(), c.error);
    // An error has to be true exactly when it has text, as callers test it as a condition.
    EXPECT_EQ(static_cast<bool>(err), !c.error.empty());
    EXPECT_EQ(PassFixture::Rewritten("app/z.gen.tpl"), c.laterWritten);
    EXPECT_TRUE(PassFixture::Rewritten("app/a.gen.tpl"));
  }
}

// Passes 2 to 5 write each generated template back as the document model prints it, also when
// it holds nothing for them to do.
TEST(Passes, WriteBackAsTheDocumentPrints) {
  using Pass = utils::Error (*)(const std::string&);
  // In the last two rows the byte after the end tag's name is replaced by ">" when printed: in
  // </script x> it is the blank, which leaves x> behind as text. A pass that skipped files without
  // work would keep the original text and fail here.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"<p>x</p>", "<p>x</p>"},
      {"<p>a</style b</p>", "<p>a</style>b</p>"},
      {"<p><script>s</script x></p>", "<p><script>s</script>x></p>"},
  };
  for (Pass pass : {processPartials, processLayout, ProcessImg, cleanBlocks}) {
    for (const Case& c : cases) {
      // Every combination of pass and text starts from a fresh file, since the passes change it in
      // place.
      TempDir dir;
      MakePub();
      TempDir::Put("app/a.gen.tpl", c.text);
      EXPECT_FALSE(pass("app"));
      EXPECT_EQ(Read("app/a.gen.tpl"), c.want) << c.text;
    }
  }
}

TEST(Passes, ComponentPassErrors) {
  {
    TempDir dir;
    PassFixture fixture(PassFixture::kUnreadable, ".tpl");
    EXPECT_EQ(processTemplate("app").text(), "open app/m.tpl: no such file or directory");
    // The failure at m comes after a was finished: the twin already written stays, and z is never
    // reached.
    EXPECT_TRUE(fs::exists("app/a.gen.tpl"));
    EXPECT_FALSE(fs::exists("app/z.gen.tpl"));
  }
  {
    // The first ".tpl" of app/m.tpl/x.tpl lies in the directory name: the twin's folder is missing.
    TempDir dir;
    MakePub();
    TempDir::Put("app/a.tpl", "a");
    // Here the folder is the one whose name contains .tpl, so the twin's path becomes
    // app/m.gen.tpl/x.tpl, in a folder that nobody creates. Reading works and opening the twin for
    // writing fails.
    TempDir::Put("app/m.tpl/x.tpl", "x");
    TempDir::Put("app/z.tpl", "z");
    EXPECT_EQ(processTemplate("app").text(), "open app/m.gen.tpl/x.tpl: no such file or directory");
    EXPECT_TRUE(fs::exists("app/a.gen.tpl"));
    EXPECT_FALSE(fs::exists("app/z.gen.tpl"));
  }
}

TEST(GeneratePages, StopsAtTheFirstFailingPass) {
  // The rows go from a failure before any file is touched, through one in the second pass, to full
  // runs with and without a folder for the style sheet.
  struct Case {
    const char* name;
    const char* dir;
    bool cssDir, brokenTwin;  // app/pub/css exists; app/m.gen.tpl cannot be read
    std::string error;        // also the one line printed
    bool sheetWritten;
  } cases[] = {
      {"missing root", "nope", true, false, "lstat nope: no such file or directory", false},
      {"unreadable generated template stops at pass 2", "app", true, true,
       "open app/m.gen.tpl: no such file or directory", false},
      {"a missing style sheet folder is no error", "app", false, false, "", false},
      {"all passes run", "app", true, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Built by hand instead of with MakePub, so that the style sheet folder can be left out.
    fs::create_directories("app/pub/gen");
    if (c.cssDir) fs::create_directories("app/pub/css");
    TempDir::Put("app/a.tpl", "<p>a</p><block>b</block>");
    // The first pass reads sources, not generated files, so it gets past this link; the second
    // pass is the first to open it.
    if (c.brokenTwin) fs::create_symlink("nowhere", "app/m.gen.tpl");
    Generator run;
    testing::internal::CaptureStdout();
    utils::Error err = run.GeneratePages(c.dir);
    // The error is both returned and printed once, with a newline; a successful run prints
    // nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.error.empty() ? "" : c.error + "\n");
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(static_cast<bool>(err), !c.error.empty());
    EXPECT_EQ(fs::exists("app/pub/css/app.gen.css"), c.sheetWritten);
    // Pass 1 wrote the twin in any case but the first; pass 5 ran only when nothing failed.
    std::string twin = Read("app/a.gen.tpl");
    // Compared as strings, since comparing two character pointers would test addresses. The row
    // with the missing root never visits app, so there is no twin to look at.
    if (c.dir == std::string("app")) {
      // The block element is unwrapped by the last pass only, so its absence shows that the run
      // got to the end. That includes the row in which no style sheet could be written.
      EXPECT_EQ(twin.find("<block>") == std::string::npos, c.error.empty()) << twin;
    }
  }
}

// A failed expansion names the file after the expansion's own "ERROR: ..." text. A partial that
// fails ends the pipeline; a layout that fails ends only its pass.
TEST(GeneratePages, ExpansionFailures) {
  const std::string missing = "open app/missing.gen.tpl: no such file or directory";
  // For the partial, the output holds three lines: the expansion's own error, the file it happened
  // in, and the error that ends the run. For the layout the third line is missing, because the
  // pass does not return its error.
  struct Case {
    const char* name;
    std::string source;
    std::string error, printed;
    bool sheetWritten;
    std::string laterTwin;  // app/b.gen.tpl afterwards
    std::string twin;       // app/a.gen.tpl: not written by the failing pass
  } cases[] = {
      {"partial", "<part src=\"/app/missing.tpl\"></part>", missing,
       "ERROR: " + missing + "\napp/a.gen.tpl\n" + missing + "\n", false, "<block>b</block>",
       "<part src=\"/app/missing.tpl\"></part>"},
      {"layout", "<layout src=\"app/missing.tpl\"><block id=\"x\">c</block></layout>", "",
       "ERROR: " + missing + "\napp/a.gen.tpl\n", true, "b",
       "<layout src=\"app/missing.tpl\">c</layout>"},  // pass 5 still ran
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakePub();
    Generator run;
    TempDir::Put("app/a.tpl", c.source);
    // Comes after app/a in the walk and needs only the last pass. Its block is still there if the
    // pipeline ended early and is gone if the later passes ran.
    TempDir::Put("app/b.tpl", "<block>b</block>");
    testing::internal::CaptureStdout();
    utils::Error err = run.GeneratePages("app");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(fs::exists("app/pub/css/app.gen.css"), c.sheetWritten);
    EXPECT_EQ(Read("app/b.gen.tpl"), c.laterTwin);
    EXPECT_EQ(Read("app/a.gen.tpl"), c.twin);
  }
}

}  // namespace
}  // namespace gen

namespace gen {
namespace {

// Regeneration while serving: names kept, only changed files written, stale ones removed, the
// disk left alone by a failed run.
TEST(Regenerate, KeepsNamesWritesChangesRemovesLeftovers) {
  TempDir dir;
  MakePub();
  // One generator has to serve the whole test, as it carries the class names and the record of
  // written files from run to run.
  Generator run;
  TempDir::Put("app/a.tpl", "<p>a</p><script>go()</script><style>p{color:red}</style>");
  TempDir::Put("app/b.tpl", "<p>b</p><script>b()</script>");
  ASSERT_FALSE(run.GeneratePages("app"));
  std::string clsA = ClassOf(Read("app/a.gen.tpl")), clsB = ClassOf(Read("app/b.gen.tpl"));
  std::string twinA = Read("app/a.gen.tpl");

  // With no source changed, the second run must come to the same text and so report nothing
  // written or removed. This works only because the names are kept; new ones would change every
  // file.
  Regeneration r = run.Regenerate("app");
  EXPECT_FALSE(run.LastRun().err);
  EXPECT_EQ(r.changed, std::vector<std::string>{});
  EXPECT_EQ(r.removed, std::vector<std::string>{});
  EXPECT_EQ(Read("app/a.gen.tpl"), twinA);

  // A style edit changes the style sheet alone.
  TempDir::Put("app/a.tpl", "<p>a</p><script>go()</script><style>p{color:blue}</style>");
  r = run.Regenerate("app");
  // The rules are not part of the twin, so the new colour leaves the twin and the script as they
  // were.
  EXPECT_EQ(r.changed, std::vector<std::string>{"app/pub/css/app.gen.css"});
  EXPECT_EQ(Read("app/pub/css/app.gen.css"), "p." + clsA + "{color:blue}");

  // A removed component takes its twin and script along; a new one that includes a new partial
  // is expanded from the partial's staged twin.
  fs::remove("app/b.tpl");
  // In walk order c comes before p, and both are new in this run, so app/p.gen.tpl is not on disk
  // yet when c is expanded.
  TempDir::Put("app/c.tpl", "<div><part src=\"/app/p.tpl\">in</part></div>");
  TempDir::Put("app/p.tpl", "<em><slot></slot></em>");
  r = run.Regenerate("app");
  EXPECT_FALSE(run.LastRun().err);
  std::vector<std::string> removed = {"app/b.gen.tpl", "app/pub/gen/" + clsB + "0.gen.js"};
  std::sort(removed.begin(), removed.end());
  // Both lists are sorted, so the test does not depend on the order in which leftovers are
  // removed.
  std::sort(r.removed.begin(), r.removed.end());
  EXPECT_EQ(r.removed, removed);
  EXPECT_FALSE(fs::exists("app/b.gen.tpl"));
  // The class on the em shows that the expansion used the partial's twin; its source has no class
  // there.
  EXPECT_NE(Read("app/c.gen.tpl").find("<em class=\""), std::string::npos);
  EXPECT_TRUE(fs::exists("app/pub/gen/" + clsA + "0.gen.js"));
  EXPECT_EQ(ClassOf(Read("app/a.gen.tpl")), clsA);

  // A failing run names the file and writes nothing; fixing it brings the change in.
  std::string twinC = Read("app/c.gen.tpl");
  TempDir::Put("app/c.tpl", "<div><part src=\"/app/missing.tpl\"></part></div><i>new</i>");
  // The messages of the failing run are caught and dropped; the test checks the error and the file
  // kept by LastRun instead.
  testing::internal::CaptureStdout();
  r = run.Regenerate("app");
  testing::internal::GetCapturedStdout();
  // The error names the file that could not be opened, while the file field names the template
  // that asked for it, which is the one to edit.
  EXPECT_EQ(run.LastRun().err.text(), "open app/missing.gen.tpl: no such file or directory");
  EXPECT_EQ(run.LastRun().file, "app/c.gen.tpl");
  // The new <i> element was valid by itself, yet the twin keeps its former text, because a run
  // with an error writes none of its results.
  EXPECT_EQ(Read("app/c.gen.tpl"), twinC);
  // Drops the failing partial and keeps the new element, so the next run has to bring in the edit
  // that the failed one held back.
  TempDir::Put("app/c.tpl", "<div></div><i>new</i>");
  r = run.Regenerate("app");
  EXPECT_FALSE(run.LastRun().err);
  EXPECT_NE(Read("app/c.gen.tpl").find("new"), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator("app"))  // no temporary left behind
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

}  // namespace
}  // namespace gen
