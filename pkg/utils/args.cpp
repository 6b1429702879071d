/*
 * Keeps one process-wide copy of the command line and checks that its first argument is an
 * integer. InitArgs has to run before Args or CheckArgs, which otherwise see an empty list.
 */
#include "args.h"

#include <cstdint>
#include <string_view>

#include "console.h"

namespace utils {
namespace {

std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}

// An optional sign and one or more digits, within the range of a 64-bit signed integer.
bool isInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so v * 10 + d never passes limit or wraps: 9223372036854775808 is
    // refused at its last digit, but accepted with a minus sign.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

}  // namespace

void InitArgs(int argc, char** argv) { args().assign(argv, argv + argc); }

const std::vector<std::string>& Args() { return args(); }

void CheckArgs() {
  const auto& a = Args();
  if (a.size() < 2) Fatal("ERROR: port number required: eg ./bin 3000");
  if (!isInt64(a[1])) Fatal("ERROR: port must be a number");
}

}  // namespace utils
