#pragma once
// For tests: the console's standard output caught between two calls. The console writes from a
// thread of its own, so both ends wait for the lines queued before them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "utils/console.h"

namespace utils {

inline void CaptureConsole() {
  FlushConsole(std::chrono::seconds(10));
  testing::internal::CaptureStdout();
}

inline std::string CapturedConsole() {
  FlushConsole(std::chrono::seconds(10));
  return testing::internal::GetCapturedStdout();
}

}  // namespace utils
