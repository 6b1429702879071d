#pragma once
// Cookies (RFC 6265): reading the Cookie header, writing Set-Cookie lines that never carry a
// byte the grammar forbids.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// A cookie name is an HTTP token: at least one byte, no control, blank or separator.
bool validCookieName(std::string_view name);
// The value as it may be written: bytes outside the cookie-octet set are dropped, except that
// blanks and commas are kept and make the value quoted.
std::string sanitizeCookieValue(std::string_view value);
// The value of the first well-formed pair named `name` in one Cookie header value, without its
// double quotes; nothing when no pair matched.
std::optional<std::string> findCookie(std::string_view header, std::string_view name);
// "name=val; Path=/; Expires=<now + 365 days>; HttpOnly; Secure; SameSite=Strict", or nothing
// for an invalid name.
std::optional<std::string> setCookieLine(std::string_view name, std::string_view val,
                                         std::int64_t nowUnixSeconds);
// The line that deletes the cookie set by setCookieLine: same name and Path, an empty value,
// an expiry in the past and Max-Age=0; nothing for an invalid name.
std::optional<std::string> clearCookieLine(std::string_view name);

}  // namespace varn
