#pragma once
// Password hashes for applications: PBKDF2-HMAC-SHA256 with a random salt, the iteration count
// stored in the hash so that it can grow without invalidating the old ones.
#include <string>
#include <string_view>

#include "utils/result.h"

namespace sec {

// Iterations of a new hash.
inline constexpr int PasswordIterations = 600000;

// "pbkdf2-sha256$<iterations>$<salt>$<key>", salt (16 random bytes) and key (32 bytes) in
// URL-safe Base64. An error when no random bytes could be drawn.
utils::Result<std::string> HashPassword(std::string_view password);
// True when password is the one hashed into stored; false for a wrong password and for a
// stored text that is no such hash. The keys are compared in constant time.
bool CheckPassword(std::string_view password, std::string_view stored);

}  // namespace sec
