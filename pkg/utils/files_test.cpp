/*
 * Exercises whole-file reads and writes on a real file system: content, permission bits, error
 * wording, the swap by rename, and reads served from memory. Each test works in its own TempDir,
 * so the short relative paths resolve inside a directory that is removed afterwards. The staged
 * map is thread state that would outlive its test, so the test that sets it also clears it.
 */
#include "utils/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "utils/tempdir.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// Permission bits including set-id and sticky, without the file type. A failed stat gives 0, which
// equals none of the modes expected below, so a missing file fails the check.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(WriteFile, ReplacesTheWholeContent) {
  struct Case {
    std::string before;  // empty: no file yet
    std::string data;
  } cases[] = {
      {"", "new"},
      {"a much longer old content", "short"},  // nothing of the old tail survives
      {"old", "longer new content"},
      {"old", ""},
      {"same", "same"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.before.empty()) TempDir::Put("f", c.before);
    ASSERT_FALSE(WriteFile("f", c.data, 0655));
    auto got = ReadFile("f");
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value, c.data) << c.before;
  }
}

TEST(WriteFile, ModeOnCreationOnly) {
  TempDir dir;
  ::umask(022);
  ASSERT_FALSE(WriteFile("new", "x", 0655));
  // The umask 022 removes only write for group and others, which 0655 does not grant, so the mode
  // arrives whole.
  EXPECT_EQ(modeOf("new"), 0655u);
  TempDir::Put("old", "y");
  fs::permissions("old", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(WriteFile("old", "z", 0655));
  EXPECT_EQ(modeOf("old"), 0600u);
}

TEST(WriteFile, ErrorTexts) {
  TempDir dir;
  EXPECT_EQ(WriteFile("no/such/f", "x").text(), "open no/such/f: no such file or directory");
  fs::create_directory("d");
  EXPECT_EQ(WriteFile("d", "x").text(), "open d: is a directory");
  fs::create_symlink("/proc/version", "p");  // opens for writing, refuses every write
  EXPECT_EQ(WriteFile("p", "x").text(), "write p: input/output error");
  EXPECT_EQ(ReadFile("missing").err.text(), "open missing: no such file or directory");
}

TEST(ReplaceFile, SwapsInANewFileAndLeavesNoTemporary) {
  TempDir dir;
  ::umask(022);
  TempDir::Put("f", "a much longer old content");
  struct stat before {};
  ASSERT_EQ(::stat("f", &before), 0);
  ASSERT_FALSE(ReplaceFile("f", "new", 0655));
  EXPECT_EQ(ReadFile("f").value, "new");
  struct stat after {};
  ASSERT_EQ(::stat("f", &after), 0);
  // A new inode: a reader that opened the old file keeps reading the old text whole.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(modeOf("f"), 0655u);
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  // The temporary lies in the target's own folder and is opened first, so the error names it and
  // not f.
  EXPECT_EQ(ReplaceFile("no/such/f", "x").text(), "open no/such/.f.tmp: no such file or directory");
}

TEST(StageReads, StagedPathsReadFromMemoryOnThisThreadOnly) {
  TempDir dir;
  TempDir::Put("disk", "on disk");
  TempDir::Put("both", "old");
  std::map<std::string, std::string> staged = {{"both", "staged"}, {"memory", "only here"}};
  StageReads(&staged);
  EXPECT_EQ(ReadFile("both").value, "staged");
  EXPECT_EQ(ReadFile("memory").value, "only here");
  EXPECT_EQ(ReadFile("disk").value, "on disk");
  std::string other;
  // A new thread starts without a staged map and so reads the disk; join makes `other` ready to
  // compare.
  std::thread([&] { other = ReadFile("both").value; }).join();
  EXPECT_EQ(other, "old");
  // Must run before `staged` is destroyed, or later reads on this thread would follow a dangling
  // pointer.
  StageReads(nullptr);
  EXPECT_EQ(ReadFile("both").value, "old");
  EXPECT_TRUE(ReadFile("memory").err);
}

}  // namespace
}  // namespace utils
