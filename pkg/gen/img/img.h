#pragma once
// WebP variants of marked <img webp ...> elements, made by `convert` through `bash -c`.
#include <string>

#include "gen/domquery/node.h"

namespace gen::img {

// Makes (or reuses) the variant of tag's source image and points tag's src at it.
void Process(const std::string& htmlDir, domquery::Node& tag);

}  // namespace gen::img
