#pragma once
// The session record: who the visitor is, carried between requests only as a signed token.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"
#include "varn/request.h"
#include "varn/response.h"

namespace sess {

// An instant to the nanosecond, with the offset of the zone it is written in. Whole seconds and
// nanoseconds apart, so that every year from 0 to 9999 fits.
struct Instant {
  std::chrono::sys_seconds seconds{};  // since the epoch
  std::int32_t nanos = 0;              // 0 to 999999999
  int offset = 0;                      // of the zone, seconds east of UTC; not part of the order

  // The same moment, whatever the zones.
  bool operator==(const Instant& o) const { return seconds == o.seconds && nanos == o.nanos; }
  bool operator<(const Instant& o) const {
    return seconds < o.seconds || (seconds == o.seconds && nanos < o.nanos);
  }
};

class Sess {
 public:
  varn::Req* req = nullptr;  // the request being served
  varn::Res res;             // its response
  std::int64_t User_id = 0;
  std::string User_name;
  std::vector<std::string> Roles;
  bool RolesAbsent = false;  // no list at all (null in the token), as against an empty one
  Instant Expires;

  // The guest, then the user of the request's token cookie when it verifies, decodes and has
  // not expired. Every fault of the token is a console line and the guest.
  void Construct(varn::Req& req, varn::Res res);
  // The signed token of User_id, User_name, Roles and Expires.
  utils::Result<std::string> Token() const;
  // Adds the token cookie to the response; on an encoding fault sends the fault's text instead.
  void Save() const;
  // Exact, case-sensitive membership of roleName in Roles.
  bool HasRole(std::string_view roleName) const;

 private:
  void setDefaults();
};

// Signs the visitor in for the rest of this request and the next ones: the token cookie that
// the session middleware wrote for this response is replaced (one Set-Cookie for the token
// goes out), and Ctx["Sess"] holds the new record. An error, and nothing changed, when the
// response has already started or the record cannot be encoded.
utils::Error SignIn(varn::Req& req, varn::Res res, std::int64_t id, std::string_view name,
                    std::vector<std::string> roles);
// The same for the guest: the visitor is signed out.
utils::Error SignOut(varn::Req& req, varn::Res res);

}  // namespace sess
