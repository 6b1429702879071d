#pragma once
// The JSON text of a session record, the payload of its token, byte for byte, and its decoding.
#include <chrono>
#include <string>
#include <string_view>

#include "sess/session.h"
#include "utils/result.h"

namespace sess {

// {"User_id":N,"User_name":"...","Roles":[...]|null,"Expires":"RFC 3339"} with no blanks;
// Roles is null only when RolesAbsent and empty.
utils::Result<std::string> EncodePayload(const Sess& s);

// Decodes a payload into s. Keys match field names without regard to ASCII letter case, an
// exact key winning over any other spelling; unknown keys are skipped; JSON null leaves a field
// as it is (and Roles empty, RolesAbsent), and a payload of null changes nothing. On any fault s is
// left untouched and the error says what was wrong.
utils::Error DecodePayload(std::string_view json, Sess& s);

// "2006-01-02T15:04:05.999999999Z07:00": up to nine fraction digits, no trailing zeros, "Z" for
// a zero offset. Fails for a year outside 0 to 9999 in the instant's own zone.
utils::Result<std::string> FormatRFC3339(const Instant& t);
// Any RFC 3339 date-time ("T" and "Z" in either case, any fraction length, any offset).
utils::Result<Instant> ParseRFC3339(std::string_view text);

// The instant t with the offset of the server's local zone at t.
Instant LocalInstant(std::chrono::sys_time<std::chrono::nanoseconds> t);
// Now plus TokenLifetime, in the local zone: the expiry of a token issued now.
Instant NextExpiry();

}  // namespace sess
