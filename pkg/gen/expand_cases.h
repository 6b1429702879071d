#pragma once
// Table-driven checks of a template expansion (partials, layouts): files on disk, the text and
// path given, the text, error and console output expected. Test code only (needs GoogleTest).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "utils/result.h"
#include "utils/tempdir.h"

namespace gen {

struct ExpandCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative to the working directory
  std::string path;                                        // the template being expanded
  std::string input;
  std::string want;   // expanded text; empty when the expansion fails
  std::string error;  // error text; empty on success
  std::string printed;
};

// Runs each case in a fresh working directory holding its files.
template <class Expand>
void RunExpandCases(Expand expand, const std::vector<ExpandCase>& cases) {
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    utils::TempDir dir;
    for (const auto& [file, text] : c.files) utils::TempDir::Put(file, text);
    testing::internal::CaptureStdout();
    utils::Result<std::string> got = expand(c.input, c.path);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.err.text(), c.error);
    EXPECT_EQ(static_cast<bool>(got.err), !c.error.empty());
    EXPECT_EQ(printed, c.printed);
  }
}

}  // namespace gen
