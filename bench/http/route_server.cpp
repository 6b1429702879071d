// Load-test server: the real engine and router, one route "/{$}" that sends a fixed 5 KB page
// through Res::Send (Req and Res built, content type sniffed), and the static route of
// InitRouter. Started by run.py as `varn-bench-route PORT` in a fixture application root.
#include <string>

#include "varn/router.h"
#include "varn/start.h"

namespace {

// 5120 bytes of HTML.
const std::string& page() {
  static const std::string text = [] {
    std::string head = "<!DOCTYPE html>\n<html><head><title>bench</title></head><body>\n";
    std::string tail = "</body></html>\n";
    std::string body;
    const std::string line = "<p>The quick brown fox jumps over the lazy dog.</p>\n";
    while (head.size() + body.size() + line.size() + tail.size() <= 5120) body += line;
    std::string out = head + body;
    out.append(5120 - out.size() - tail.size(), ' ');
    return out + tail;
  }();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  varn::Start(argc, argv, {.routes = [] {
                varn::Route("/{$}", [](varn::Req&, varn::Res res) { res.Send(page()); });
              }});
}
