#pragma once
// The status line and header block of a response as the engine writes them to the socket.
// Internal to the engine (server.cpp) and its tests: handlers set headers on ResponseWriter.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varn {

struct Head {
  int status = 200;
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  std::uint64_t bodySize = 0;
  bool headRequest = false;  // HEAD: the length is announced, no body is sent
  bool keepAlive = true;
  bool http10 = false;
};

// Appends the head of h to out: "HTTP/1.1 <status> <reason>" (a status outside 100 to 999 is
// sent as 500; one without a name as "Status <status>"), the handler's headers in their order
// but the framing ones (Connection, Transfer-Encoding, Keep-Alive, Content-Length: the engine's
// own), Date and X-Content-Type-Options: nosniff unless the handler set them, Content-Length
// for a status with a body (on HEAD the handler's own figure when it is all digits), Connection
// when it differs from the version's default, then the empty line. The headers are taken as
// they are: ResponseWriter admits only token names and values without CR, LF or NUL.
// Returns whether a body follows.
bool serializeHead(const Head& h, std::string& out);

}  // namespace varn
