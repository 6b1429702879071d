/*
 * Joins rendering and answering: one call renders a template with a fresh function map and sends
 * one response.
 */
#include "app/page.h"

namespace app {

void Show(varn::Req& req, varn::Res res, std::string_view fp, render::Props props,
          std::source_location where) {
  render::FuncMap funcs;
  auto page = render::Render(fp, req, props, funcs, where);
  if (page.err) {
    res.Status(500);
    res.Send(page.err.text());
    return;
  }
  res.Send(page.value);
}

}  // namespace app
