#include "sess/session.h"

#include <chrono>

#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/payload.h"
#include "utils/console.h"

namespace sess {
namespace {

// A flood of bad tokens must not flood the console: each kind of fault is shown at most this
// often, the rest counted.
void faultLine(std::string_view kind, std::string_view text = {}) {
  utils::LimitedLine(kind, text.empty() ? kind : text, 10, std::chrono::seconds(1));
}

}  // namespace

namespace {

constexpr std::string_view kGuestName = "Guest";
const std::vector<std::string>& guestRoles() {
  static const std::vector<std::string> kRoles{"Guest", "Everyone"};
  return kRoles;
}

}  // namespace

void Sess::setDefaults() {
  User_id = 0;
  User_name = kGuestName;
  Roles = guestRoles();
  RolesAbsent = false;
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
    faultLine("jwt decode error", decoded.note + "jwt decode error");
    return;
  }
  // DecodePayload changes nothing on a fault, so a payload that fails half way leaves the guest.
  if (DecodePayload(decoded.payload, *this)) {
    faultLine("jwt to session error");
    return;
  }
  if (Expires < LocalInstant(std::chrono::system_clock::now())) {
    faultLine("session expired");
    setDefaults();
    return;
  }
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

utils::Error SignIn(varn::Req& req, varn::Res res, std::int64_t id, std::string_view name,
                    std::vector<std::string> roles) {
  if (res.w->headersFixed()) return utils::Error("sign-in: the response has already started");
  Sess s;
  s.req = &req;
  s.res = res;
  s.User_id = id;
  s.User_name = name;
  s.Roles = std::move(roles);
  s.Expires = NextExpiry();
  auto token = s.Token();
  if (token.err) return token.err;
  // The middleware's cookie for this response gives way to the new one.
  res.w->RemoveHeader("Set-Cookie", TokenName + "=");
  res.Cookie(TokenName, token.value);
  req.Ctx["Sess"] = std::move(s);
  return {};
}

utils::Error SignOut(varn::Req& req, varn::Res res) {
  return SignIn(req, res, 0, kGuestName, guestRoles());
}

}  // namespace sess
