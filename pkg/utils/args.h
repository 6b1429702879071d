#pragma once
// The command line, kept once by the entry point so that start-up code can read it itself.
#include <string>
#include <vector>

namespace utils {

void InitArgs(int argc, char** argv);
// The program name followed by the arguments.
const std::vector<std::string>& Args();
// Returns only when the first argument is a decimal integer; otherwise ends the process.
void CheckArgs();

}  // namespace utils
