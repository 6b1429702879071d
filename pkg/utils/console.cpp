#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace utils {
namespace {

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

}  // namespace

void Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

void Write(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void ErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

void Fatal(std::string_view message) {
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
