/*
 * Turns a password into a storable string with salted PBKDF2 over SHA-256, and checks a password
 * against such a string. The string holds scheme, iteration count, salt and key, joined by "$", so
 * a check repeats the derivation with the stored count and strings made under another
 * PasswordIterations still verify.
 */
#include "sec/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

#include "sess/base64/base64url.h"

namespace sec {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
// Also the length a stored key must have, so changing it makes every existing hash fail the check.
constexpr size_t kKeyBytes = 32;
// A stored count above this is refused rather than computed: a damaged file must not stall
// a thread for minutes.
constexpr int kMaxIterations = 100000000;

bool derive(std::string_view password, std::string_view salt, int iterations, std::string& key) {
  key.assign(kKeyBytes, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(key.size()),
                           reinterpret_cast<unsigned char*>(key.data())) == 1;
}

// The next "$"-separated field of s, taken off its front.
std::string_view field(std::string_view& s) {
  // Without a "$" the whole rest is the field and s becomes empty; "a$b" yields "a" and leaves
  // "b".
  size_t d = s.find('$');
  std::string_view f = s.substr(0, d);
  s = d == std::string_view::npos ? std::string_view() : s.substr(d + 1);
  return f;
}

}  // namespace

utils::Result<std::string> HashPassword(std::string_view password) {
  std::string salt(kSaltBytes, '\0');
  // The salt is still all zeros here, so a failed call must end the hashing.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    return {{}, utils::Error("password hash: no random bytes for the salt")};
  std::string key;
  if (!derive(password, salt, PasswordIterations, key))
    return {{}, utils::Error("password hash: PBKDF2 failed")};
  std::string out(kScheme);
  out += '$';
  out += std::to_string(PasswordIterations);
  out += '$';
  sess::base64::AppendEncodeURL(out, salt);
  out += '$';
  sess::base64::AppendEncodeURL(out, key);
  return {std::move(out), {}};
}

bool CheckPassword(std::string_view password, std::string_view stored) {
  if (field(stored) != kScheme) return false;
  std::string_view count = field(stored);
  int iterations = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), iterations);
  // from_chars stops at the first non-digit without an error, so "1000x" is caught only by
  // comparing end; a count too big for int sets ec.
  if (ec != std::errc() || end != count.data() + count.size() || iterations < 1 ||
      iterations > kMaxIterations)
    return false;
  // Each call of field consumes its part, so salt and key must be read in this order, in separate
  // statements.
  auto salt = sess::base64::DecodeURL(field(stored));
  auto want = sess::base64::DecodeURL(field(stored));
  if (salt.err || want.err || want.value.size() != kKeyBytes || !stored.empty()) return false;
  std::string key;
  if (!derive(password, salt.value, iterations, key)) return false;
  // Takes the same time wherever the keys first differ; the size check above guarantees that both
  // hold kKeyBytes bytes.
  return CRYPTO_memcmp(key.data(), want.value.data(), kKeyBytes) == 0;
}

}  // namespace sec
