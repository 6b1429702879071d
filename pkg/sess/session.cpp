#include "sess/session.h"

#include <chrono>

#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/payload.h"
#include "utils/console.h"

namespace sess {

void Sess::setDefaults() {
  User_id = 0;
  User_name = "Guest";
  Roles = {"Guest", "Everyone"};
  Expires = NextExpiry();
}

void Sess::Construct(varn::Req& r, varn::Res w) {
  req = &r;
  res = w;
  setDefaults();

  auto cookie = r.Cookie(TokenName);
  if (cookie.err) return;  // no token: the guest, silently

  auto decoded = jwt::Decode(cookie.value, Secret());
  if (decoded.err) {
    // A Base64 fault's text leads the line, written together with it.
    utils::Line(decoded.note + "jwt decode error");
    return;
  }
  // Decoded into a copy: a payload that fails half way leaves the guest whole.
  Sess user = *this;
  if (DecodePayload(decoded.payload, user)) {
    utils::Line("jwt to session error");
    return;
  }
  auto now = LocalInstant(std::chrono::system_clock::now());
  if (user.Expires < now) {
    utils::Line("session expired");
    return;  // still the guest, with a fresh expiry
  }
  User_id = user.User_id;
  User_name = std::move(user.User_name);
  Roles = std::move(user.Roles);
  // Sliding expiry: the token issued for this response lives a full lifetime from now.
  Expires = NextExpiry();
}

utils::Result<std::string> Sess::Token() const {
  auto payload = EncodePayload(*this);
  if (payload.err) return {"", payload.err};
  return jwt::Encode(payload.value, Secret());
}

void Sess::Save() const {
  auto token = Token();
  if (token.err) {
    res.Send(token.err.text());
    return;
  }
  res.Cookie(TokenName, token.value);
}

bool Sess::HasRole(std::string_view roleName) const {
  for (const auto& role : Roles) {
    if (role == roleName) return true;
  }
  return false;
}

}  // namespace sess
