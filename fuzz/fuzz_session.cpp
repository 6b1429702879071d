// Token verification and session decoding on arbitrary input.
// First byte even: the rest is a token cookie as a visitor may send it. Only a token whose
// signature verifies may ever leave a session other than the guest.
// First byte odd: the rest is a payload that is signed here, so that the payload decoder is
// reached; whatever it yields must survive its own token unchanged.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/session.h"
#include "varn/http.h"
#include "varn/request.h"
#include "varn/response.h"

namespace {

const char* const secret = "fuzz-secret";

bool isGuest(const sess::Sess& s) {
  return s.User_id == 0 && s.User_name == "Guest" &&
         s.Roles == std::vector<std::string>{"Guest", "Everyone"};
}

// Checks the signature independently: OpenSSL's HMAC and OpenSSL's Base64 decoder.
bool signedBySecret(std::string_view token) {
  auto dot1 = token.find('.');
  auto dot2 = dot1 == token.npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == token.npos) return false;
  auto dot3 = token.find('.', dot2 + 1);
  std::string sig(token.substr(dot2 + 1, dot3 == token.npos ? token.npos : dot3 - dot2 - 1));
  for (auto& c : sig) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (sig.size() % 4) sig.push_back('=');
  unsigned char raw[4096];
  if (sig.size() / 4 * 3 > sizeof raw) return false;
  int n = EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(sig.data()),
                          static_cast<int>(sig.size()));
  if (n < 32) return false;
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret, static_cast<int>(std::string_view(secret).size()),
       reinterpret_cast<const unsigned char*>(token.data()), dot2, mac, &len);
  return std::string_view(reinterpret_cast<char*>(raw), 32) ==
         std::string_view(reinterpret_cast<char*>(mac), 32);
}

// The session that a request with this cookie value gets; seen is the value as the cookie
// parser read it back (it may unquote or cut it).
sess::Sess construct(const std::string& token, std::string* seen = nullptr) {
  varn::HttpRequest hr;
  hr.method = "GET";
  hr.target = "/";
  hr.headers = {{"Host", "fuzz"}, {"Cookie", sess::TokenName + "=" + token}};
  varn::ResponseWriter w(&hr);
  varn::Req req;
  req.r = &hr;
  req.Path = "/";
  varn::Res res;
  res.Construct(w, hr);
  if (seen) *seen = req.Cookie(sess::TokenName).value;
  sess::Sess s;
  s.Construct(req, res);
  s.req = nullptr;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VARN_SECRET", secret, 1);
  sess::LoadSecret();
  // The session's console lines would drown the fuzzer's own report.
  int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] % 2 == 0) {
    auto d = sess::jwt::Decode(rest, secret);
    if (!d.err && !signedBySecret(rest)) std::abort();
    std::string seen;
    sess::Sess s = construct(rest, &seen);
    if (!isGuest(s) && !signedBySecret(seen)) std::abort();
    return 0;
  }

  auto token = sess::jwt::Encode(rest, secret).value;
  sess::Sess first = construct(token);
  auto again = first.Token();
  if (again.err) std::abort();  // a decoded session always encodes
  sess::Sess second = construct(again.value);
  if (second.User_id != first.User_id || second.User_name != first.User_name ||
      second.Roles != first.Roles) {
    std::abort();
  }
  return 0;
}
