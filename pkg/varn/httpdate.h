#pragma once
// HTTP dates (RFC 9110): IMF-fixdate out; IMF-fixdate, RFC 850 and asctime forms in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch (UTC).
std::string formatHttpDate(std::int64_t unixSeconds);
// Seconds since the epoch, or nothing when the text is not one of the three HTTP date forms.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace varn
