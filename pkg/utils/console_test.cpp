#include "utils/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace utils {
namespace {

using namespace std::chrono_literals;

// Standard output turned into a pipe that nobody reads until read() is called (a stalled
// reader), or into a regular file.
class CapturedStdout {
 public:
  enum Kind { pipe, file };
  explicit CapturedStdout(Kind kind = pipe) : kind_(kind) {
    EXPECT_TRUE(FlushConsole(5s));  // nothing of gtest's own lines is caught
    int fds[2];
    if (kind == pipe) {
      EXPECT_EQ(::pipe(fds), 0);
    } else {
      fds[0] = ::dup(fileno(tmp_));
      fds[1] = ::dup(fds[0]);
    }
    readEnd_ = fds[0];
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
  }
  ~CapturedStdout() {
    restore();
    ::close(readEnd_);
    std::fclose(tmp_);
  }

  // Starts draining, waits for the console to write everything, and returns the text.
  std::string read() {
    if (kind_ == file) {
      EXPECT_TRUE(FlushConsole(10s));
      restore();
      ::lseek(readEnd_, 0, SEEK_SET);
      return readAll(readEnd_);
    }
    std::future<std::string> text = std::async(std::launch::async, readAll, readEnd_);
    EXPECT_TRUE(FlushConsole(10s));
    restore();  // the last write end closes: the reader sees the end
    return text.get();
  }

 private:
  static std::string readAll(int fd) {
    std::string all;
    char buf[1 << 16];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  Kind kind_;
  std::FILE* tmp_ = std::tmpfile();
  int readEnd_ = -1;
  int saved_ = -1;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Console, StalledReaderDropsAndCountsButNeverBlocks) {
  constexpr int kThreads = 4, kPerThread = 5000;
  CapturedStdout out;
  // Far more than the pipe and the queue hold: if a caller waited for the reader, this would
  // never finish.
  auto flood = std::async(std::launch::async, [] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i)
          Line("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(20, '.'));
      });
    for (auto& th : threads) th.join();
  });
  bool finished = flood.wait_for(20s) == std::future_status::ready;
  std::string text = out.read();  // also frees callers that would wait
  ASSERT_TRUE(finished) << "a console call waited for the reader";

  std::regex lineRe(R"(thread (\d) line (\d+)\.{20})"), droppedRe(R"((\d+) console lines dropped)");
  std::map<int, int> lastOf;
  long seen = 0, dropped = 0, droppedLines = 0;
  for (const std::string& l : lines(text)) {
    std::smatch m;
    if (std::regex_match(l, m, lineRe)) {
      int t = std::stoi(m[1]), i = std::stoi(m[2]);
      auto last = lastOf.find(t);
      EXPECT_TRUE(last == lastOf.end() || last->second < i) << "out of order: " << l;
      lastOf[t] = i;
      ++seen;
    } else if (std::regex_match(l, m, droppedRe)) {
      dropped += std::stol(m[1]);
      ++droppedLines;
    } else {
      ADD_FAILURE() << "not a whole line: " << l;
    }
  }
  EXPECT_GT(dropped, 0);
  EXPECT_GT(seen, 0);
  EXPECT_EQ(seen + dropped, kThreads * kPerThread);
  EXPECT_LE(droppedLines, 2 + dropped / 100) << "the dropped count comes once per gap";
}

class LimitedLineTest : public testing::TestWithParam<CapturedStdout::Kind> {};

TEST_P(LimitedLineTest, ShowsAFewPerWindowThenACount) {
  CapturedStdout out(GetParam());
  const auto window = 500ms;
  auto burst = [&] {
    for (int i = 0; i < 1000; ++i) LimitedLine("bad token", "bad token", 10, window);
    LimitedLine("other", "other", 10, window);  // a key of its own is not held back
  };
  burst();
  std::this_thread::sleep_for(window + 300ms);  // the count follows without a further line
  burst();
  std::this_thread::sleep_for(window + 300ms);
  std::vector<std::string> one(10, "bad token");
  one.push_back("other");
  one.push_back("bad token: 990 more not shown");
  std::vector<std::string> want = one;
  want.insert(want.end(), one.begin(), one.end());
  EXPECT_EQ(lines(out.read()), want);
}

// Written at once to a file, through the queue to a pipe: the same lines either way.
INSTANTIATE_TEST_SUITE_P(Console, LimitedLineTest,
                         testing::Values(CapturedStdout::pipe, CapturedStdout::file));

}  // namespace
}  // namespace utils
