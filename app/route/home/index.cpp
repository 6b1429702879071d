#include "app/route/home/index.h"

#include "render/render.h"

namespace home {

void Index(varn::Req& req, varn::Res res) {
  render::Props props;
  render::FuncMap funcs;
  auto page = render::Render("./index.tpl", req, props, funcs);
  if (page.err) {
    // A failed rendering is answered 500 with the error's text.
    res.Status(500);
    res.Send(page.err.text());
    return;
  }
  res.Send(page.value);
}

}  // namespace home
