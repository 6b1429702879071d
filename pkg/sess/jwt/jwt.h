#pragma once
// Compact tokens signed with HMAC-SHA256: base64url(header) "." base64url(payload) "."
// base64url(mac).
#include <string>
#include <string_view>

#include "utils/result.h"

namespace sess::jwt {

// The header every token carries; it is signed but never read back.
inline constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// Signs jsonStr with secret. Never fails; the Result keeps the calling convention of the package.
utils::Result<std::string> Encode(std::string_view jsonStr, std::string_view secret);

struct Decoded {
  std::string payload;  // empty unless err is clear
  utils::Error err;
  // On a Base64 fault of the signature or payload part: "ERROR: " and the fault's text, with no
  // line end. The caller writes it in front of its own line, so that the line is one write.
  std::string note;
};

// Verifies tokenStr against secret and returns its payload. The signature is compared in
// constant time; the header part is never decoded or examined. Prints nothing.
Decoded Decode(std::string_view tokenStr, std::string_view secret);

}  // namespace sess::jwt
