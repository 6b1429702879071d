#pragma once
// Whole-file reads and writes with error texts that name the operation, the path and the
// system's reason, as "open app/x.gen.tpl: permission denied".
#include <string>
#include <string_view>

#include "result.h"

namespace utils {

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);
// Writes data as the whole file: created with `mode` (before the umask), truncated when it exists.
Error WriteFile(const std::string& path, std::string_view data, unsigned mode = 0655);
// "op path: reason" for the errno value `err`, the reason in lower case as the system states it.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace utils
