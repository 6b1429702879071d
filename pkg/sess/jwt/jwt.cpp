#include "sess/jwt/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "sess/base64/base64url.h"

namespace sess::jwt {

namespace {

using Digest = std::array<unsigned char, 32>;

// One HMAC context per thread, keyed once: re-initialising with the same key skips the key
// schedule, which is most of the cost of a short message.
class Mac {
 public:
  Mac() {
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac) ctx_ = EVP_MAC_CTX_new(hmac);
  }
  ~Mac() {
    EVP_MAC_CTX_free(ctx_);
    OPENSSL_cleanse(key_.data(), key_.size());
  }
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  // HMAC-SHA256 of the concatenated pieces under key; false only when OpenSSL fails.
  bool Sum(std::string_view key, std::initializer_list<std::string_view> pieces, Digest& out) {
    if (!ctx_) return false;
    bool sameKey = keyed_ && key_.size() == key.size() &&
                   std::memcmp(key_.data(), key.data(), key.size()) == 0;
    int ok;
    if (sameKey) {
      ok = EVP_MAC_init(ctx_, nullptr, 0, nullptr);
    } else {
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      // A zero-length key is still a key; OpenSSL wants a non-null pointer for it.
      static const unsigned char kNone = 0;
      const auto* k = key.empty() ? &kNone : reinterpret_cast<const unsigned char*>(key.data());
      ok = EVP_MAC_init(ctx_, k, key.size(), params);
      OPENSSL_cleanse(key_.data(), key_.size());
      keyed_ = ok == 1;
      key_.assign(key.data(), key.size());
      if (!keyed_) OPENSSL_cleanse(key_.data(), key_.size());
    }
    if (ok != 1) return false;
    for (auto p : pieces) {
      if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(p.data()), p.size()) != 1) {
        keyed_ = false;
        return false;
      }
    }
    size_t len = 0;
    if (EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1 || len != out.size()) {
      keyed_ = false;
      return false;
    }
    return true;
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  bool keyed_ = false;
  std::string key_;
};

bool hmac(std::string_view key, std::initializer_list<std::string_view> pieces, Digest& out) {
  thread_local Mac mac;
  return mac.Sum(key, pieces, out);
}

const std::string& encodedHeader() {
  static const std::string kHead = base64::EncodeURL(kHeader);
  return kHead;
}

std::string_view asText(const Digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace

utils::Result<std::string> Encode(std::string_view jsonStr, std::string_view secret) {
  utils::Result<std::string> r;
  const std::string& head = encodedHeader();
  std::string& t = r.value;
  t.reserve(head.size() + (jsonStr.size() * 4 + 2) / 3 + 45);
  t.append(head).push_back('.');
  base64::AppendEncodeURL(t, jsonStr);
  Digest d;
  if (!hmac(secret, {t}, d)) {
    // Only a broken OpenSSL gets here; a token without a valid signature must not leave.
    t.clear();
    r.err = utils::Error("HMAC-SHA256 unavailable");
    return r;
  }
  t.push_back('.');
  base64::AppendEncodeURL(t, asText(d));
  return r;
}

Decoded Decode(std::string_view tokenStr, std::string_view secret) {
  Decoded r;
  std::size_t dot1 = tokenStr.find('.');
  std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : tokenStr.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    r.err = utils::Error("token has fewer than three parts");
    return r;
  }
  std::size_t dot3 = tokenStr.find('.', dot2 + 1);
  std::string_view signingInput = tokenStr.substr(0, dot2);
  std::string_view payloadPart = tokenStr.substr(dot1 + 1, dot2 - dot1 - 1);
  std::string_view sigPart = dot3 == std::string_view::npos
                                 ? tokenStr.substr(dot2 + 1)
                                 : tokenStr.substr(dot2 + 1, dot3 - dot2 - 1);

  auto sig = base64::DecodeURL(sigPart);
  if (sig.err) {
    r.note = "ERROR: " + sig.err.text();
    r.err = sig.err;
    return r;
  }
  Digest expected;
  if (!hmac(secret, {signingInput}, expected)) {
    r.err = utils::Error("HMAC-SHA256 unavailable");
    return r;
  }
  if (sig.value.size() != expected.size() ||
      CRYPTO_memcmp(sig.value.data(), expected.data(), expected.size()) != 0) {
    r.err = utils::Error("signature don't match");
    return r;
  }
  auto payload = base64::DecodeURL(payloadPart);
  if (payload.err) {
    r.note = "ERROR: " + payload.err.text();
    r.err = payload.err;
    return r;
  }
  r.payload = std::move(payload.value);
  return r;
}

}  // namespace sess::jwt
