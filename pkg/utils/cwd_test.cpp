#include "utils/cwd.h"

#include <gtest/gtest.h>

#include <source_location>

namespace utils {
namespace {

// A function that, like render::Template, takes its caller's location as a default argument.
std::string callersDir(std::source_location where = std::source_location::current()) {
  return Cwd(where);
}

TEST(Cwd, DirectoryOfTheCallingSource) {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.rfind('/'));
  EXPECT_EQ(Cwd(), dir);         // depth 1: Cwd's own caller
  EXPECT_EQ(callersDir(), dir);  // depth 2: passed down from the caller's call site
  // Relative to the source root, so a copied binary reads its own application root's files.
  EXPECT_EQ(dir, "pkg/utils");
}

TEST(Cwd, DirectoryPart) {
  const std::pair<const char*, const char*> cases[] = {
      {"/src/app/route/home/index.cpp", "/src/app/route/home"},
      {"/a//b/c.cpp", "/a//b"},
      {"/top.cpp", ""},
      {"file.cpp", ""},
      {"", ""},
      {"dir/", "dir"},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(DirOf(file), want) << file;
}

}  // namespace
}  // namespace utils
