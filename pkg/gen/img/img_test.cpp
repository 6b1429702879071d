#include "gen/img/img.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gen/domquery/htmlquery.h"
#include "utils/files.h"
#include "utils/tempdir.h"

namespace gen::img {
namespace {

namespace fs = std::filesystem;

// A working directory with app/pub/gen, and a `convert` first on the search path that records
// its command line in convert.log, prints some noise and writes its last argument (the variant)
// unless FAIL_CONVERT is set, when it exits with that status.
class ImgTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("app/pub/gen");
    utils::TempDir::Put("bin/convert",
                        "#!/bin/sh\n"
                        "echo \"convert $*\" >> convert.log\n"
                        "echo noise; echo more noise >&2\n"
                        "[ -n \"$FAIL_CONVERT\" ] && exit \"$FAIL_CONVERT\"\n"
                        "for last; do :; done\n"
                        "echo variant > \"$last\"\n");
    fs::permissions("bin/convert", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", ((dir_.path() / "bin").string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    unsetenv("FAIL_CONVERT");
  }

  // Runs Process on the first img of markup; gives the img's start tag afterwards and what was
  // printed.
  std::string Run(const std::string& markup, std::string* printed,
                  const std::string& htmlDir = "app/route/home") {
    auto doc = domquery::LoadHTML(markup);
    domquery::Node* tag = doc->Root()->QuerySelectorAll("img").at(0);
    testing::internal::CaptureStdout();
    Process(htmlDir, *tag);
    *printed = testing::internal::GetCapturedStdout();
    return tag->token;
  }

  static std::string ConvertLog() {
    auto log = utils::ReadFile("convert.log");
    return log.err ? "" : log.value;
  }

  utils::TempDir dir_;
  std::string oldPath_;
};

std::string noVariant(const std::string& path) {
  return "open " + path + ": no such file or directory\n";
}

TEST_F(ImgTest, MakesVariantsWithTheCommandLineFromTheAttributes) {
  struct Case {
    const char* name;
    std::string source;  // image file made for the case
    std::string tag;
    std::string command;  // as the stand-in converter received it
    std::string want;     // the start tag afterwards
  };
  const std::vector<Case> cases = {
      {"site path, width and quality", "app/pub/img/photo.jpg",
       "<img webp src=\"/app/pub/img/photo.jpg\" w=\"400\" q=\"75\" alt=\"p\">",
       "convert app/pub/img/photo.jpg -auto-orient -resize 400x -crop 0x0+0+0 -quality 75 "
       "app/pub/gen/photo400000075.webp",
       "<img src=\"/app/pub/gen/photo400000075.webp\" q=\"75\" alt=\"p\">"},
      {"relative path and crop", "app/route/home/img/cat.png",
       "<img webp src=\"img/cat.png\" cx=\"10\" cy=\"20\" cw=\"100\" ch=\"50\">",
       "convert app/route/home/img/cat.png -auto-orient -crop 100x50+10+20 "
       "app/pub/gen/cat102010050.webp",
       "<img src=\"/app/pub/gen/cat102010050.webp\">"},
      {"marker only", "app/pub/img/logo.svg", "<img webp src=\"/app/pub/img/logo.svg\">",
       "convert app/pub/img/logo.svg -auto-orient -crop 0x0+0+0 app/pub/gen/logo0000.webp",
       "<img src=\"/app/pub/gen/logo0000.webp\">"},
      {"marker with a value, height only", "app/pub/img/tall.png",
       "<img webp=\"yes\" src=\"app/pub/img/tall.png\" h=\"300\">",
       "convert app/pub/img/tall.png -auto-orient -resize x300 -crop 0x0+0+0 "
       "app/pub/gen/tall3000000.webp",
       "<img src=\"/app/pub/gen/tall3000000.webp\">"},
      {"the stem ends at the first dot", "app/pub/img/my.photo.jpg",
       "<img webp src=\"/app/pub/img/my.photo.jpg\" w=\"8\" h=\"6\">",
       "convert app/pub/img/my.photo.jpg -auto-orient -resize 8x6 -crop 0x0+0+0 "
       "app/pub/gen/my860000.webp",
       "<img src=\"/app/pub/gen/my860000.webp\">"},
      {"a relative path with app/ in a folder name is not joined", "myapp/pic.png",
       "<img webp src=\"myapp/pic.png\">",
       "convert myapp/pic.png -auto-orient -crop 0x0+0+0 app/pub/gen/pic0000.webp",
       "<img src=\"/app/pub/gen/pic0000.webp\">"},
      {"the first /app/ further inside loses its slash", "staticapp/pub/x.png",
       "<img webp src=\"static/app/pub/x.png\">",
       "convert staticapp/pub/x.png -auto-orient -crop 0x0+0+0 app/pub/gen/x0000.webp",
       "<img src=\"/app/pub/gen/x0000.webp\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("convert.log");
    utils::TempDir::Put(c.source, "image bytes");
    std::string variant = c.command.substr(c.command.rfind(' ') + 1);
    std::string printed;
    EXPECT_EQ(Run(c.tag, &printed), c.want);
    EXPECT_EQ(ConvertLog(), c.command + "\n");
    EXPECT_EQ(printed, noVariant(variant));  // the converter's own output is dropped
    EXPECT_TRUE(fs::exists(variant));
  }
}

TEST_F(ImgTest, ReusesAnExistingVariant) {
  utils::TempDir::Put("app/pub/img/photo.jpg", "image bytes");
  utils::TempDir::Put("app/pub/gen/photo400000075.webp", "made earlier");
  std::string printed;
  EXPECT_EQ(Run("<img webp src=\"/app/pub/img/photo.jpg\" w=\"400\" q=\"75\">", &printed),
            "<img webp src=\"/app/pub/gen/photo400000075.webp\" w=\"400\" q=\"75\">");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(ConvertLog(), "");
  EXPECT_EQ(utils::ReadFile("app/pub/gen/photo400000075.webp").value, "made earlier");
}

TEST_F(ImgTest, Failures) {
  utils::TempDir::Put("app/pub/img/a.png", "image bytes");
  const std::string tag = "<img webp src=\"/app/pub/img/a.png\" w=\"5\" q=\"9\">";
  const std::string pointed = "<img src=\"/app/pub/gen/a500009.webp\" q=\"9\">";
  const std::string announce = noVariant("app/pub/gen/a500009.webp");
  std::string printed;

  // An unreadable source: the element keeps everything and nothing runs.
  const std::string missingTag = "<img webp src=\"img/none.png\" w=\"5\">";
  EXPECT_EQ(Run(missingTag, &printed), missingTag);
  EXPECT_EQ(printed, noVariant("app/route/home/img/none.png"));
  EXPECT_EQ(ConvertLog(), "");

  // A source that is a directory opens but cannot be read.
  fs::create_directories("app/pub/img/dir.png");
  const std::string dirTag = "<img webp src=\"/app/pub/img/dir.png\">";
  EXPECT_EQ(Run(dirTag, &printed), dirTag);
  EXPECT_EQ(printed, "read app/pub/img/dir.png: is a directory\n");

  // A failing conversion: its status is printed, the element still points at the variant.
  setenv("FAIL_CONVERT", "3", 1);
  EXPECT_EQ(Run(tag, &printed), pointed);
  EXPECT_EQ(printed, announce + "exit status 3\n");
  EXPECT_FALSE(fs::exists("app/pub/gen/a500009.webp"));
  unsetenv("FAIL_CONVERT");

  // A missing app/pub/gen: the converter cannot write, the element is still rewritten.
  fs::rename("app/pub/gen", "app/pub/gen.away");
  EXPECT_EQ(Run(tag, &printed), pointed);
  EXPECT_EQ(printed.substr(0, announce.size()), announce);
  EXPECT_NE(printed.find("exit status "), std::string::npos) << printed;
  fs::rename("app/pub/gen.away", "app/pub/gen");

  // No converter on the search path: bash itself reports it.
  fs::remove("bin/convert");
  setenv("PATH", (dir_.path() / "bin").string().c_str(), 1);
  fs::copy_file("/bin/bash", "bin/bash");
  EXPECT_EQ(Run(tag, &printed), pointed);
  EXPECT_EQ(printed, announce + "exit status 127\n");

  // No bash either: it cannot start.
  fs::remove("bin/bash");
  EXPECT_EQ(Run(tag, &printed), pointed);
  EXPECT_EQ(printed, announce + "start bash: no such file or directory\n");
}

uint32_t le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Width and height of a WebP file from its first chunk (lossy, lossless or extended).
std::pair<uint32_t, uint32_t> webpSize(const std::string& b) {
  std::string chunk = b.substr(12, 4);
  if (chunk == "VP8 ") return {le(b, 26, 2) & 0x3fff, le(b, 28, 2) & 0x3fff};
  if (chunk == "VP8L") {
    uint32_t bits = le(b, 21, 4);
    return {(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (chunk == "VP8X") return {le(b, 24, 3) + 1, le(b, 27, 3) + 1};
  return {0, 0};
}

// The converter found on the search path, not a stand-in.
TEST_F(ImgTest, RealConverterMakesAWebPOfTheAskedWidth) {
  setenv("PATH", oldPath_.c_str(), 1);
  fs::create_directories("app/pub/img");
  ASSERT_EQ(std::system("convert -size 80x60 gradient:red-blue app/pub/img/real.png"), 0);
  std::string printed;
  EXPECT_EQ(Run("<img webp src=\"/app/pub/img/real.png\" w=\"40\" q=\"80\">", &printed),
            "<img src=\"/app/pub/gen/real40000080.webp\" q=\"80\">");
  EXPECT_EQ(printed, noVariant("app/pub/gen/real40000080.webp"));
  auto variant = utils::ReadFile("app/pub/gen/real40000080.webp");
  ASSERT_FALSE(variant.err) << variant.err.text();
  ASSERT_GT(variant.value.size(), 30u);
  EXPECT_EQ(variant.value.substr(0, 4), "RIFF");
  EXPECT_EQ(variant.value.substr(8, 4), "WEBP");
  EXPECT_EQ(webpSize(variant.value), std::make_pair(40u, 30u));
}

}  // namespace
}  // namespace gen::img
