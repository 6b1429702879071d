#pragma once
// Failures are values: an operation that can fail returns its result with an Error.
#include <string>
#include <utility>

namespace utils {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}

  // True when this holds an error: `if (err) ...`.
  explicit operator bool() const { return failed_; }
  const std::string& text() const { return text_; }

 private:
  bool failed_ = false;
  std::string text_;
};

template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace utils
