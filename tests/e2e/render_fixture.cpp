// Renders a browser-test fixture with the real engine: TEMPLATE (relative to this source's
// folder) with the entries of VALUES.json as text values ("HTML..." keys as trusted markup),
// to standard output. A rendering error goes to standard error, exit status 1.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "render/render.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: render_fixture TEMPLATE VALUES.json\n";
    return 2;
  }
  render::Props props;
  try {
    std::ifstream in(argv[2]);
    nlohmann::json values = nlohmann::json::parse(in);
    for (auto& [key, value] : values.items()) {
      std::string text = value.get<std::string>();
      props[key] = key.rfind("HTML", 0) == 0 ? render::Value::HTML(text) : render::Value(text);
    }
  } catch (const std::exception& e) {
    std::cerr << argv[2] << ": " << e.what() << "\n";
    return 2;
  }
  varn::Req req;
  render::FuncMap funcs;
  auto page = render::Render(argv[1], req, props, funcs);
  if (page.err) {
    std::cerr << page.err.text() << "\n";
    return 1;
  }
  std::cout << page.value;
  return 0;
}
