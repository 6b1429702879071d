// Linked into every unit test: each test starts once the console has written every line that
// earlier tests queued. Standard output is written by a thread of its own, so without this a
// late line of one test could land in the output that the next one captures.
#include <gtest/gtest.h>

#include <chrono>

#include "utils/console.h"

namespace {

class FlushConsoleFirst : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    utils::FlushConsole(std::chrono::milliseconds(2000));
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FlushConsoleFirst);
  return true;
}();

}  // namespace
