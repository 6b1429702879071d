#pragma once
// Session settings: fixed during start-up, only read while serving.
#include <chrono>
#include <string>

namespace sess {

// Name of the session cookie.
extern std::string TokenName;

// How long an issued token stays valid: each token expires this long after it was issued.
inline constexpr std::chrono::hours TokenLifetime{24};

// The HMAC key of every token: the bytes of the environment variable VARN_SECRET. When that is
// unset or empty, 32 random bytes are drawn instead and one warning line goes to standard error
// (sessions then do not survive a restart); in development mode (VARN_DEV=1) they are kept in
// build/varn-dev-secret (mode 0600) instead, made on the first start, without a warning. Read once,
// on the first call; start-up makes that call through LoadSecret so that the warning comes before
// serving.
const std::string& Secret();
void LoadSecret();

}  // namespace sess
