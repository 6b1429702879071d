#pragma once
// For tests of code that works on paths relative to the working directory: a fresh directory
// that is the working directory while the object lives, removed with its contents afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/files.h"

namespace utils {

class TempDir {
 public:
  TempDir() : old_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the directory, creating the folders on its way.
  static void Put(const std::string& relPath, std::string_view text) {
    auto parent = std::filesystem::path(relPath).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    if (WriteFile(relPath, text, 0644)) std::abort();
  }

 private:
  std::filesystem::path old_;
  std::filesystem::path path_;
};

}  // namespace utils
