#pragma once
// Whole-file reads and writes with error texts that name the operation, the path and the
// system's reason, as "open app/x.gen.tpl: permission denied".
#include <map>
#include <string>
#include <string_view>

#include "result.h"

namespace utils {

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);
// Writes data as the whole file: created with `mode` (before the umask), truncated when it exists.
Error WriteFile(const std::string& path, std::string_view data, unsigned mode = 0655);
// Writes data to a temporary name beside path, then renames it over path: a reader sees the old
// file or the new one, never a part of it. Created with `mode` (before the umask).
Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode = 0655);
// Files written to memory but not yet to disk, by path. While set on a thread, ReadFile on that
// thread gives a path found here its text from here; null (the default) reads the disk only.
void StageReads(const std::map<std::string, std::string>* staged);
// "op path: reason" for the errno value `err`, the reason in lower case as the system states it.
Error SystemError(std::string_view op, std::string_view path, int err);

}  // namespace utils
