#pragma once
// Pages of the demo application: a template rendered and sent in one call.
#include <source_location>
#include <string_view>

#include "render/render.h"

namespace app {

// Renders fp (relative to the caller's source file, as render::Template takes it) with props
// and sends the page. A failed rendering is answered 500 with the error's text.
void Show(varn::Req& req, varn::Res res, std::string_view fp, render::Props props = {},
          std::source_location where = std::source_location::current());

}  // namespace app
