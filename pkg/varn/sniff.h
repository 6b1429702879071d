#pragma once
// Content-type detection from the first bytes of a body, by the WHATWG MIME Sniffing rules
// for a resource of unknown type (HTML and the other scriptable types included).
#include <string_view>

namespace varn {

// At most this many leading bytes are examined.
inline constexpr size_t kSniffLen = 512;

// A content type for data: never empty, "application/octet-stream" when nothing fits.
std::string_view sniffContentType(std::string_view data);

}  // namespace varn
