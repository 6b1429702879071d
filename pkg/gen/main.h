#pragma once
// The page generator: turns app/**/*.tpl into *.gen.tpl twins, scripts, variants and a style sheet.
#include <string>

#include "utils/result.h"

namespace gen {

// Runs the five passes over dir and writes app/pub/css/app.gen.css.
utils::Error GeneratePages(const std::string& dir);

}  // namespace gen
