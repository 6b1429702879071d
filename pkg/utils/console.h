#pragma once
// Console output. Every call is one write(2), so lines of concurrent requests never interleave.
#include <string_view>

namespace utils {

// Writes text and a line feed to standard output.
void Line(std::string_view text);
// Writes text as it stands (no line feed) to standard output.
void Write(std::string_view text);
// Writes one line to standard error.
void ErrorLine(std::string_view text);
// The fatal logger: "YYYY/MM/DD hh:mm:ss message" on standard error, then exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace utils
