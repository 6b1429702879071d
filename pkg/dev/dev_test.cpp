/*
 * Exercises the development mode from watching files to showing failures, without a server or
 * Start. The tests that touch files construct a TempDir first and then work with relative app/
 * paths. The SourceOf test runs the real generator on a small page and compares places in its
 * output with places in the templates, while the others feed fixed text to the functions. The
 * development state stays at its initial values throughout, which the EventFor test relies on.
 */
#include "dev/dev.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dev/overlay.h"
#include "dev/watch.h"
#include "gen/main.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace dev {
namespace {

namespace fs = std::filesystem;
using utils::TempDir;

// Generated names must be refused as strictly as real sources are accepted: watchLoop regenerates
// after each non-empty batch, so a generator output that counted as a change would set off the
// next run.
TEST(Relevant, OnlyWhatTheGeneratorReads) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"app/route/home/index.tpl", true},
      {"app/part/nav.tpl", true},
      {"app/pub/img/demo.png", true},
      {"app/pub/site.css", true},
      {"app/route/home/index.gen.tpl", false},
      {"app/pub/css/app.gen.css", false},
      {"app/pub/gen/abcdefgh0.gen.js", false},
      {"app/pub/gen/demo480.webp", false},
      {"app/route/home/.index.gen.tpl.tmp", false},
      {"app/part/.nav.tpl.swp", false},
      {"app/part/nav.tpl~", false},
      {"app/part/4913", false},
      {"app/route/home/index.cpp", false},
      {"app/app.h", false},
      {"app/CMakeLists.txt", false},
  };
  // The path is streamed into the message because the loop has one assertion for all rows.
  for (const Case& c : cases) EXPECT_EQ(Relevant("app", c.path), c.want) << c.path;
}

// The sleeps are chosen around the 50 ms quiet time: pauses of 20 ms keep a burst together, while
// 200 ms lets the first Next return before the last write.
TEST(Watcher, ABurstIsOneBatchAndLaterChangesTheNext) {
  TempDir dir;
  fs::create_directories("app/part");
  Watcher w("app");
  ASSERT_TRUE(w.ok());
  std::vector<std::string> first, second;
  // Next waits for changes, so it runs on its own thread while this one writes. The two vectors
  // may be read only after the join.
  std::thread t([&] {
    first = w.Next(std::chrono::milliseconds(50));
    second = w.Next(std::chrono::milliseconds(50));
  });
  // Three writes 20 ms apart, a generated file and a new folder's file among them.
  TempDir::Put("app/a.tpl", "a");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TempDir::Put("app/a.gen.tpl", "ignored");
  fs::create_directories("app/new");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TempDir::Put("app/part/b.tpl", "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  TempDir::Put("app/new/c.tpl", "c");  // a folder created after the watch began
  t.join();
  // The write to a.gen.tpl is missing here although it fell inside the burst, and the new folder
  // is reported itself.
  EXPECT_EQ(first, (std::vector<std::string>{"app/a.tpl", "app/new", "app/part/b.tpl"}));
  EXPECT_EQ(second, std::vector<std::string>{"app/new/c.tpl"});
}

// A demo-like page: a layout around it, a partial inside, style and scripts taken out, so that
// its twin's lines stand elsewhere than in its source.
void putDemo() {
  // These folders receive the generated style sheet and the extracted scripts.
  fs::create_directories("app/pub/css");
  fs::create_directories("app/pub/gen");
  TempDir::Put("app/layout/main.tpl",
               "<html>\n<body>\n<header><block id=\"h\"></block></header>\n"
               "<div><block id=\"c\"></block></div>\n</body>\n</html>\n");
  TempDir::Put("app/part/nav.tpl", "<nav>\n  <a href=\"/\">{{.Home}}</a>\n</nav>\n");
  TempDir::Put("app/page.tpl",
               "<style>\np { color: red }\n</style>\n<layout src=\"/app/layout/main.tpl\">\n"
               "<block id=\"h\"><part src=\"/app/part/nav.tpl\"></part></block>\n"
               "<block id=\"c\">\n<main class=\"page\">\n<h1>Title</h1>\n"
               "<p>{{.Text}}</p>\n<p>{{.Other}}</p>\n</main>\n"
               "<script>go()</script>\n</block>\n</layout>\n");
}

int lineOf(const std::string& path, const std::string& text) {
  auto lines = utils::ReadFile(path).value;
  size_t at = lines.find(text);
  return at == std::string::npos
             ? 0
             : static_cast<int>(std::count(lines.begin(), lines.begin() + at, '\n')) + 1;
}

// Both sides of each comparison are looked up by text with lineOf, so the test holds no line
// numbers that a change in the generator's layout would break.
TEST(SourceOf, TwinLinesFoundInTheTemplatesTheyCameFrom) {
  TempDir dir;
  putDemo();
  testing::internal::CaptureStdout();
  // The result converts to true on an error, hence ASSERT_FALSE for success.
  ASSERT_FALSE(gen::GeneratePages("app"));
  testing::internal::GetCapturedStdout();
  auto sources = ComponentTemplates("app");
  // The generation has just written twins beside these files, so this also shows that they are
  // left out.
  EXPECT_EQ(sources,
            (std::vector<std::string>{"app/layout/main.tpl", "app/page.tpl", "app/part/nav.tpl"}));
  struct Case {
    std::string twinText;  // a line of the twin, found by its text
    std::string file;
    std::string sourceText;
  } cases[] = {
      {"{{.Other}}", "app/page.tpl", "{{.Other}}"},  // moved up by the style sheet's removal
      {"{{.Text}}", "app/page.tpl", "{{.Text}}"},
      {"{{.Home}}", "app/part/nav.tpl", "{{.Home}}"},  // came in with the partial
      {"<h1 class=", "app/page.tpl", "<h1>Title"},     // the class the generator added
      {"<main class=\"page ", "app/page.tpl", "<main class=\"page\">"},
  };
  for (const Case& c : cases) {
    int twinLine = lineOf("app/page.gen.tpl", c.twinText);
    ASSERT_GT(twinLine, 0) << c.twinText;
    // The class names are drawn anew by each process, so they have to come from the generator that
    // wrote this twin.
    Place p = SourceOf("app/page.gen.tpl", twinLine, sources, gen::ComponentClasses());
    EXPECT_EQ(p.file, c.file) << c.twinText;
    EXPECT_EQ(p.line, lineOf(c.file, c.sourceText)) << c.twinText;
  }
  // A rendering error names the twin's line; the failure names the source's.
  Failure f = RenderFailure("app/./page.gen.tpl",
                            "template: page.gen.tpl:" +
                                std::to_string(lineOf("app/page.gen.tpl", "{{.Other}}")) + ": boom",
                            sources, gen::ComponentClasses());
  EXPECT_EQ(f.file, "app/page.tpl");
  EXPECT_EQ(f.line, lineOf("app/page.tpl", "{{.Other}}"));
  // A line the generator made up has no source: the twin is named.
  EXPECT_EQ(SourceOf("app/page.gen.tpl", 999, sources, {}).file, "app/page.gen.tpl");
}

TEST(GeneratorFailure, PlacedAtTheReferenceToTheMissingTemplate) {
  TempDir dir;
  TempDir::Put("app/page.tpl",
               "<div>\n<p>x</p>\n<part src=\"/app/part/gone.tpl\"></part>\n</div>\n");
  Failure f =
      GeneratorFailure("app/page.gen.tpl", "open app/part/gone.gen.tpl: no such file or directory",
                       ComponentTemplates("app"));
  EXPECT_EQ(f.file, "app/page.tpl");
  EXPECT_EQ(f.line, 3);
  EXPECT_EQ(ConsoleBlock(f, 1),
            "Generator error: open app/part/gone.gen.tpl: no such file or directory\n"
            "  at app/page.tpl:3\n"
            "     2 | <p>x</p>\n"
            ">    3 | <part src=\"/app/part/gone.tpl\"></part>\n"
            "     4 | </div>");
  std::string page = Page(f, "<script></script>", 1);
  EXPECT_NE(page.find("app/page.tpl:3"), std::string::npos);
  EXPECT_NE(page.find("<mark>&gt;    3 | &lt;part src="), std::string::npos);
  EXPECT_NE(page.find("<script></script></body>"), std::string::npos);
  // Nothing to place it by: the file alone.
  Failure g = GeneratorFailure("app/page.gen.tpl", "read app/page.gen.tpl: i/o error", {});
  EXPECT_EQ(g.line, 0);
  EXPECT_EQ(ConsoleBlock(g),
            "Generator error: read app/page.gen.tpl: i/o error\n  at app/page.tpl");
}

// The tag inside the HTML comment comes earlier and must be passed over, and the upper-case one
// must still be recognised.
TEST(WithScript, BeforeTheLastBodyEndOfAnHtmlPageOnly) {
  std::string page = WithScript("<html><body>a</body><!-- </body> --></BODY></html>");
  size_t at = page.find("<script data-varn-dev>");
  ASSERT_NE(at, std::string::npos);
  // Nine is the length of the closing script tag, so this is the text right after the inserted
  // script.
  EXPECT_EQ(page.substr(page.find("</script>", at) + 9), "</BODY></html>");
  EXPECT_NE(WithScript("<html><p>no body end").find("data-varn-dev"), std::string::npos);
  EXPECT_EQ(WithScript("{\"json\": true}"), "{\"json\": true}");
}

// The current id is read out of the reload answer instead of being assumed. Sending it back must
// give nothing, while an empty id counts as unknown and reloads.
TEST(EventFor, NothingForTheCurrentGenerationAReloadForAnyOther) {
  std::string reload = EventFor("otherboot.0");
  EXPECT_NE(reload.find("event: reload\n"), std::string::npos);
  size_t id = reload.find("id: ") + 4;
  std::string current = reload.substr(id, reload.find('\n', id) - id);
  EXPECT_EQ(EventFor(current), "");
  EXPECT_NE(EventFor("").find("event: reload"), std::string::npos);
}

}  // namespace
}  // namespace dev
