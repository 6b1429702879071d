#include "sess/config.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "utils/console.h"

namespace sess {

std::string TokenName = "VarnToken";

namespace {

std::string readSecret() {
  const char* env = std::getenv("VARN_SECRET");
  if (env && *env) return env;
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    utils::Fatal("ERROR: cannot draw a random session secret");
  }
  utils::ErrorLine(
      "WARNING: VARN_SECRET is not set: using a random session secret; sessions will not "
      "survive a restart");
  return key;
}

}  // namespace

const std::string& Secret() {
  static const std::string secret = readSecret();
  return secret;
}

void LoadSecret() { (void)Secret(); }

}  // namespace sess
