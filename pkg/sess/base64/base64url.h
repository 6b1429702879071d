#pragma once
// URL-safe Base64 without padding (RFC 4648 section 5), the form of every token part.
#include <string>
#include <string_view>

#include "utils/result.h"

namespace sess::base64 {

// The unpadded base64url text of data.
std::string EncodeURL(std::string_view data);
// The same, appended to dst.
void AppendEncodeURL(std::string& dst, std::string_view data);

// Decodes base64url text, unpadded or padded; the standard alphabet ("+", "/") is accepted too.
// A fault is "illegal base64 data at input byte N", N counted from 0 in the text as padded.
utils::Result<std::string> DecodeURL(std::string_view data);

}  // namespace sess::base64
