// The partial, layout and image passes inside the whole generation: what a failure ends, what
// is printed, what is left on disk. Templates use only tags that get no component class (and
// text), so the generated files can be compared whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gen/main.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace gen {
namespace {

namespace fs = std::filesystem;

// Tests check only whether this file exists: it is there when GeneratePages returns no error and
// absent when a partial failure ends the run, so it shows whether the generation got past the
// passes.
constexpr char kStyleSheet[] = "app/pub/css/app.gen.css";

// What one run gave back: the returned error and the captured console text. Some failures appear
// only in printed, so tests check both.
struct Generation {
  utils::Error err;
  std::string printed;
};

// Generates an app made of the given source templates in a fresh working directory.
Generation generate(const std::vector<std::pair<std::string, std::string>>& templates) {
  // These paths are relative, so the caller must already hold a utils::TempDir; without one the
  // files would land wherever the test binary was started.
  fs::create_directories("app/pub/css");
  fs::create_directories("app/pub/gen");
  for (const auto& [path, text] : templates) utils::TempDir::Put(path, text);
  testing::internal::CaptureStdout();
  utils::Error err = GeneratePages("app");
  // GetCapturedStdout also ends the capture, so it has to come after GeneratePages has returned.
  return {err, testing::internal::GetCapturedStdout()};
}

// A failed read becomes text instead of an error, so a missing generated file shows up in
// EXPECT_EQ as a mismatch that carries its reason.
std::string contents(const std::string& path) {
  auto file = utils::ReadFile(path);
  return file.err ? "<unreadable: " + file.err.text() + ">" : file.value;
}

// The braces and the title show where each block lands. A page that gives only block c with A
// yields title "none" and {A}: t falls back to its default.
const std::pair<std::string, std::string> kLayout = {
    "app/layout/l.tpl",
    "<html><title><block id=\"t\">none</block></title>{<block id=\"c\"></block>}</html>"};
// The parentheses mark the partial's edges, and the slot text gives way to the caller's content: X
// comes out as (X).
const std::pair<std::string, std::string> kPartial = {"app/part/p.tpl", "(<slot>default</slot>)"};

TEST(ExpandPasses, PartsAndLayoutsExpandAndBlocksAreUnwrapped) {
  utils::TempDir dir;
  auto gen =
      generate({kLayout,
                kPartial,
                {"app/route/page.tpl",
                 "<layout src=\"/app/layout/l.tpl\"><block id=\"t\">T</block>"
                 "<block id=\"c\">[<part src=\"/app/part/p.tpl\">X</part>]</block></layout>"}});
  EXPECT_FALSE(gen.err) << gen.err.text();
  EXPECT_EQ(gen.printed, "");
  // Traced from the inside out: the partial turns X into (X), the page's block c makes it [(X)],
  // and the layout puts that between its braces and T into the title. Both src values start with
  // "/", unlike those in the tests below.
  EXPECT_EQ(contents("app/route/page.gen.tpl"), "<html><title>T</title>{[(X)]}</html>");
  EXPECT_TRUE(fs::exists(kStyleSheet));
}

TEST(ExpandPasses, APartialFailureEndsTheGeneration) {
  utils::TempDir dir;
  // The first partial exists and the second does not, so an unchanged file shows that a partly
  // expanded text is never written.
  const std::string page =
      "<part src=\"app/part/p.tpl\">1</part><part src=\"app/none.tpl\"></part>";
  const std::string later = "<layout src=\"app/layout/l.tpl\"><block id=\"c\">L</block></layout>";
  auto gen = generate({kLayout, kPartial, {"app/route/a.tpl", page}, {"app/route/b.tpl", later}});
  // The src names app/none.tpl, but the error names the generated twin, which is the file that
  // gets opened.
  const std::string missing = "open app/none.gen.tpl: no such file or directory";
  EXPECT_EQ(gen.err.text(), missing);
  // The message comes three times: twice after "ERROR: " with no line break between, then once
  // more, bare, after the file name. The whole text is compared, so line breaks count.
  EXPECT_EQ(gen.printed,
            "ERROR: " + missing + "ERROR: " + missing + "\napp/route/a.gen.tpl\n" + missing + "\n");
  EXPECT_EQ(contents("app/route/a.gen.tpl"), page);   // not rewritten: the first part is lost too
  EXPECT_EQ(contents("app/route/b.gen.tpl"), later);  // no later pass ran
  EXPECT_FALSE(fs::exists(kStyleSheet));
}

TEST(ExpandPasses, ALayoutFailureEndsOnlyTheLayoutPass) {
  utils::TempDir dir;
  auto gen = generate(
      {kLayout,
       {"app/route/a.tpl", "<layout src=\"app/layout/l.tpl\"><block id=\"c\">A</block></layout>"},
       {"app/route/b.tpl", "<layout src=\"app/none.tpl\"><block id=\"c\">B</block></layout>"},
       {"app/route/c.tpl", "<layout src=\"app/layout/l.tpl\"><block id=\"c\">C</block></layout>"}});
  const std::string missing = "open app/none.gen.tpl: no such file or directory";
  EXPECT_FALSE(gen.err) << gen.err.text();
  // Unlike a partial failure, the bare message is not repeated after the file name, and no error
  // is returned.
  EXPECT_EQ(gen.printed, "ERROR: " + missing + "\napp/route/b.gen.tpl\n");
  EXPECT_EQ(contents("app/route/a.gen.tpl"), "<html><title>none</title>{A}</html>");
  // b failed and c came after it: both keep their layout, the block pass still unwraps blocks.
  EXPECT_EQ(contents("app/route/b.gen.tpl"), "<layout src=\"app/none.tpl\">B</layout>");
  EXPECT_EQ(contents("app/route/c.gen.tpl"), "<layout src=\"app/layout/l.tpl\">C</layout>");
  EXPECT_TRUE(fs::exists(kStyleSheet));
}

TEST(ExpandPasses, SelfInclusionFailsTheFileWithTheChain) {
  {
    SCOPED_TRACE("partials: the generation ends");
    utils::TempDir dir;
    // The two files name each other, one with a leading "/" and one without. The chain still
    // closes on app/a.gen.tpl, so both spellings count as the same file.
    auto gen = generate({{"app/a.tpl", "<part src=\"app/b.tpl\"></part>"},
                         {"app/b.tpl", "<part src=\"/app/a.tpl\"></part>"},
                         {"app/c.tpl", "<part src=\"app/d.tpl\"></part>"},
                         {"app/d.tpl", "d"}});
    const std::string loop =
        "template includes itself: app/a.gen.tpl -> app/b.gen.tpl -> app/a.gen.tpl";
    EXPECT_EQ(gen.err.text(), loop);
    EXPECT_EQ(gen.printed, "ERROR: " + loop + "\napp/a.gen.tpl\n" + loop + "\n");
    // This partial is valid and outside the loop; its untouched tag shows that expansion stopped
    // at the first failing file.
    EXPECT_EQ(contents("app/c.gen.tpl"), "<part src=\"app/d.tpl\"></part>");
    EXPECT_FALSE(fs::exists(kStyleSheet));
  }
  {
    SCOPED_TRACE("layouts: the layout pass ends, the generation goes on");
    utils::TempDir dir;
    // The third file is not part of the loop but uses a layout that is. It holds no block, so the
    // later block pass has nothing to unwrap and its text must stay whole.
    auto gen = generate({{"app/l1.tpl", "<layout src=\"app/l2.tpl\"><block>1</block></layout>"},
                         {"app/l2.tpl", "<layout src=\"app/l1.tpl\"><block>2</block></layout>"},
                         {"app/z.tpl", "<layout src=\"app/l1.tpl\"></layout>"}});
    const std::string loop =
        "template includes itself: app/l1.gen.tpl -> app/l2.gen.tpl -> app/l1.gen.tpl";
    EXPECT_FALSE(gen.err) << gen.err.text();
    EXPECT_EQ(gen.printed, "ERROR: " + loop + "\napp/l1.gen.tpl\n");
    EXPECT_EQ(contents("app/z.gen.tpl"), "<layout src=\"app/l1.tpl\"></layout>");
    EXPECT_TRUE(fs::exists(kStyleSheet));
  }
}

// A stand-in converter first on the search path records its arguments and writes the variant.
TEST(ExpandPasses, ImagesArrivingWithAPartialResolveAgainstTheIncludingTemplate) {
  utils::TempDir dir;
  // The empty for loop leaves f holding the last argument, the output path, which the script then
  // creates as an empty file. The log path is relative, so it lands in the test's working
  // directory.
  utils::TempDir::Put("bin/convert",
                      "#!/bin/sh\necho \"$*\" >> convert.log\nfor f; do :; done\n: > \"$f\"\n");
  fs::permissions("bin/convert", fs::perms::owner_all);
  utils::TempDir::Put("app/route/home/pic.png", "image bytes");
  std::string oldPath = getenv("PATH");
  // The new directory goes in front so that bash finds this convert first; the old path stays
  // behind it because bash itself is looked up there.
  setenv("PATH", (dir.path() / "bin").string().append(":").append(oldPath).c_str(), 1);
  auto gen = generate({{"app/part/pic.tpl", "<img webp src=\"pic.png\" w=\"10\">"},
                       {"app/route/home/index.tpl", "<part src=\"app/part/pic.tpl\"></part>"}});
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(gen.err) << gen.err.text();
  // The partial's own twin has no such image beside it; the page's copy finds it.
  EXPECT_EQ(gen.printed,
            "open app/part/pic.png: no such file or directory\n"
            "open app/pub/gen/pic100000.webp: no such file or directory\n");
  // The name is the stem pic, then w 10, no h, four crop values defaulting to 0 and no q:
  // pic100000. The absent height leaves "10x", and the single log line shows one conversion.
  EXPECT_EQ(
      contents("convert.log"),
      "app/route/home/pic.png -auto-orient -resize 10x -crop 0x0+0+0 app/pub/gen/pic100000.webp\n");
  std::string page = contents("app/route/home/index.gen.tpl");
  EXPECT_NE(page.find("src=\"/app/pub/gen/pic100000.webp\""), std::string::npos) << page;
  // The trailing space matters: the new src also contains "webp", but a quote follows it there.
  EXPECT_EQ(page.find("webp "), std::string::npos) << page;
}

}  // namespace
}  // namespace gen
