#pragma once
// Console output. Every line is one write(2), so lines of concurrent requests never interleave.
// Standard output is written by one thread of its own from a bounded queue: a caller never waits
// for the reader of standard output (a pipe, a terminal). When the queue is full, lines are
// dropped and counted, and "N console lines dropped" follows as soon as there is room again.
// A regular file, which has no reader to wait for, is written at once.
#include <chrono>
#include <string_view>

namespace utils {

// Writes text and a line feed to standard output.
void Line(std::string_view text);
// Writes text as it stands (no line feed) to standard output.
void Write(std::string_view text);
// Line(text), but at most perWindow times per window for one key: the lines held back in a
// window are counted, and "key: N more not shown" follows once the window has passed.
void LimitedLine(std::string_view key, std::string_view text, int perWindow,
                 std::chrono::milliseconds window);
// Waits until every queued line is written, or the wait has passed; whether the queue emptied.
// Called on the way out (exit, Fatal); tests call it before they read a pipe.
bool FlushConsole(std::chrono::milliseconds wait);
// Writes one line to standard error.
void ErrorLine(std::string_view text);
// The fatal logger: "YYYY/MM/DD hh:mm:ss message" on standard error, then exit status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace utils
