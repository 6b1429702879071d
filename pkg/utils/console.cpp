#include "console.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace utils {
namespace {

using Clock = std::chrono::steady_clock;

// Lines and bytes waiting for the writer; past either, new lines are dropped and counted. A
// stalled reader of standard output costs at most this much memory.
constexpr std::size_t kQueueLines = 4096;
constexpr std::size_t kQueueBytes = 4 << 20;
// On the way out, queued lines get this long to be written.
constexpr std::chrono::seconds kExitWait{1};

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// One key of LimitedLine: the lines shown in its current window, and those held back.
struct Limit {
  Clock::time_point windowEnd;
  int shown = 0;
  std::uint64_t held = 0;
};

struct Console {
  std::mutex m;
  std::condition_variable wake;  // for the writer: lines queued, or a held count due
  std::condition_variable idle;  // for FlushConsole: everything written
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  std::uint64_t dropped = 0;
  bool writing = false;  // the writer holds lines taken from the queue
  bool started = false;
  std::map<std::string, Limit, std::less<>> limits;
};

// Never destroyed: other threads may still write while the process exits.
Console& console() {
  static Console* c = new Console;
  return *c;
}

// Queues a line with c.m held; false when no writer thread could be started.
bool enqueueLocked(Console& c, std::string&& line);

// Queues the count line of every key whose window has passed with lines held back; returns when
// the next such window ends, if one is pending.
std::optional<Clock::time_point> queueHeldCounts(Console& c, Clock::time_point now) {
  std::optional<Clock::time_point> next;
  for (auto& [key, l] : c.limits) {
    if (l.held == 0) continue;
    if (now < l.windowEnd) {
      if (!next || l.windowEnd < *next) next = l.windowEnd;
      continue;
    }
    enqueueLocked(c, key + ": " + std::to_string(l.held) + " more not shown\n");
    l.held = 0;
  }
  return next;
}

void writerLoop(Console& c) {
  std::vector<std::string> batch;
  std::unique_lock lk(c.m);
  for (;;) {
    std::optional<Clock::time_point> due = queueHeldCounts(c, Clock::now());
    if (c.lines.empty()) {
      c.writing = false;
      c.idle.notify_all();
      if (due) c.wake.wait_until(lk, *due);
      else c.wake.wait(lk);
      continue;
    }
    batch.assign(std::make_move_iterator(c.lines.begin()), std::make_move_iterator(c.lines.end()));
    c.lines.clear();
    c.bytes = 0;
    // The lines dropped came after those just taken, and there is room now.
    if (c.dropped > 0)
      batch.push_back(std::to_string(std::exchange(c.dropped, 0)) + " console lines dropped\n");
    c.writing = true;
    lk.unlock();
    for (const std::string& line : batch) writeAll(STDOUT_FILENO, line);
    batch.clear();
    lk.lock();
  }
}

void flushAtExit() { FlushConsole(kExitWait); }

// Starts the writer thread once, with c.m held; false when no thread can be had.
bool startWriterLocked(Console& c) {
  if (c.started) return true;
  try {
    std::thread writer([&c] { writerLoop(c); });
    pthread_setname_np(writer.native_handle(), "varn-console");
    writer.detach();
  } catch (const std::system_error&) { return false; }
  c.started = true;
  std::atexit(flushAtExit);
  return true;
}

bool enqueueLocked(Console& c, std::string&& line) {
  if (!startWriterLocked(c)) return false;
  if (c.lines.size() >= kQueueLines || c.bytes + line.size() > kQueueBytes) {
    ++c.dropped;
    return true;
  }
  c.bytes += line.size();
  c.lines.push_back(std::move(line));
  c.wake.notify_one();
  return true;
}

// A regular file has no reader to stall, and what is written there survives a kill.
bool stdoutIsFile() {
  struct stat st;
  return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the line at once to a file, else queues it for the writer. held: c.m, taken by lk.
void emit(Console& c, std::unique_lock<std::mutex>& lk, std::string&& line) {
  bool direct = c.lines.empty() && !c.writing && stdoutIsFile();  // queued lines go first
  if (!direct && enqueueLocked(c, std::move(line))) return;
  lk.unlock();
  // NOLINTNEXTLINE(bugprone-use-after-move): enqueueLocked takes the line only when it says so
  writeAll(STDOUT_FILENO, line);  // also where no writer thread could be started
}

void enqueue(std::string&& line) {
  Console& c = console();
  std::unique_lock lk(c.m);
  emit(c, lk, std::move(line));
}

}  // namespace

void Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  enqueue(std::move(line));
}

void Write(std::string_view text) {
  if (!text.empty()) enqueue(std::string(text));
}

void LimitedLine(std::string_view key, std::string_view text, int perWindow,
                 std::chrono::milliseconds window) {
  Console& c = console();
  std::string line(text);
  line += '\n';
  std::unique_lock lk(c.m);
  Clock::time_point now = Clock::now();
  auto it = c.limits.find(key);
  if (it == c.limits.end()) it = c.limits.emplace(std::string(key), Limit{}).first;
  Limit& l = it->second;
  if (now >= l.windowEnd) {
    queueHeldCounts(c, now);  // the count of the window that passed comes first
    l.windowEnd = now + window;
    l.shown = 0;
  }
  if (l.shown >= perWindow) {
    // The writer learns of the window's end, to print the count even if no line follows.
    if (l.held++ == 0 && startWriterLocked(c)) c.wake.notify_one();
    return;
  }
  ++l.shown;
  emit(c, lk, std::move(line));
}

bool FlushConsole(std::chrono::milliseconds wait) {
  Console& c = console();
  std::unique_lock lk(c.m);
  return c.idle.wait_for(lk, wait, [&c] { return c.lines.empty() && !c.writing; });
}

void ErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

void Fatal(std::string_view message) {
  FlushConsole(kExitWait);  // what went before on standard output is not lost
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = stamp;
  line += message;
  line += '\n';
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

}  // namespace utils
