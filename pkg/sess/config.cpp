#include "sess/config.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstdlib>

#include "utils/console.h"
#include "utils/files.h"
#include "utils/settings.h"

namespace sess {

std::string TokenName = "VarnToken";

namespace {

// Development mode keeps its random secret here, so that restarts keep the visitor signed in:
// under build/, which git ignores and nothing serves, never under app/.
constexpr char kDevSecretFile[] = "build/varn-dev-secret";

std::string randomKey() {
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    utils::Fatal("ERROR: cannot draw a random session secret");
  }
  return key;
}

std::string devSecret() {
  if (auto file = utils::ReadFile(kDevSecretFile); !file.err && file.value.size() >= 32) {
    ::chmod(kDevSecretFile, 0600);  // in case someone loosened it
    return file.value;
  }
  std::string key = randomKey();
  ::mkdir("build", 0755);
  if (utils::Error err = utils::ReplaceFile(kDevSecretFile, key, 0600)) {
    utils::ErrorLine("WARNING: cannot keep the development session secret: " + err.text() +
                     "; sessions will not survive a restart");
  }
  return key;
}

std::string readSecret() {
  const char* env = std::getenv("VARN_SECRET");
  if (env && *env) return env;
  if (utils::SettingFlag("VARN_DEV")) return devSecret();
  std::string key = randomKey();
  utils::ErrorLine(
      "WARNING: VARN_SECRET is not set: using a random session secret; sessions will not "
      "survive a restart");
  return key;
}

}  // namespace

const std::string& Secret() {
  static const std::string kSecret = readSecret();
  return kSecret;
}

void LoadSecret() { (void)Secret(); }

}  // namespace sess
