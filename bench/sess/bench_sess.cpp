// Token and session middleware throughput, against the floor of two bare HMAC-SHA256 over the
// same bytes (signing once, verifying once).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <string>

#include "sess/config.h"
#include "sess/jwt/jwt.h"
#include "sess/middleware.h"
#include "sess/payload.h"
#include "sess/session.h"
#include "varn/http.h"
#include "varn/request.h"
#include "varn/response.h"

namespace {

const std::string secret = "bench-secret-0123456789abcdef";

std::string guestPayload() {
  sess::Sess s;
  s.User_id = 0;
  s.User_name = "Guest";
  s.Roles = {"Guest", "Everyone"};
  s.Expires = sess::NextExpiry();
  return sess::EncodePayload(s).value;
}

// header "." payload of the guest token: the bytes that Encode signs and Decode verifies.
std::string signingInput() {
  std::string t = sess::jwt::Encode(guestPayload(), secret).value;
  return t.substr(0, t.rfind('.'));
}

// The floor: a keyed context made once and re-initialised per use, as fast as OpenSSL goes.
void BM_FloorTwoHmac(benchmark::State& state) {
  std::string in = signingInput();
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), params);
  unsigned char out[32];
  size_t len;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      EVP_MAC_init(ctx, nullptr, 0, nullptr);
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(in.data()), in.size());
      EVP_MAC_final(ctx, out, &len, sizeof out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}
BENCHMARK(BM_FloorTwoHmac);

// For reference: OpenSSL's one-shot HMAC(), which keys anew on every call.
void BM_TwoOneShotHmac(benchmark::State& state) {
  std::string in = signingInput();
  unsigned char out[32];
  unsigned int len;
  for (auto _ : state) {
    for (int i = 0; i < 2; ++i) {
      HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(in.data()), in.size(), out, &len);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TwoOneShotHmac);

void BM_EncodeDecodeGuest(benchmark::State& state) {
  std::string payload = guestPayload();
  for (auto _ : state) {
    auto t = sess::jwt::Encode(payload, secret);
    auto d = sess::jwt::Decode(t.value, secret);
    if (d.err) state.SkipWithError(d.err.text().c_str());
    benchmark::DoNotOptimize(d.payload.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeDecodeGuest);

// One routed request through the session middleware: guest token cookie in, fresh cookie out.
void BM_SessionMiddleware(benchmark::State& state) {
  varn::HttpRequest hr;
  hr.method = "GET";
  hr.target = "/";
  hr.headers = {
      {"Host", "localhost:3000"},
      {"Cookie", sess::TokenName + "=" + sess::jwt::Encode(guestPayload(), sess::Secret()).value}};
  for (auto _ : state) {
    varn::ResponseWriter w(&hr);
    varn::Req req;
    req.r = &hr;
    req.Path = hr.target;
    req.Pattern = "/{$}";
    varn::Res res;
    res.Construct(w, hr);
    sess::Middleware(req, res);
    if (w.header("Set-Cookie").empty()) state.SkipWithError("no cookie written");
    benchmark::DoNotOptimize(w.headers().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionMiddleware);

}  // namespace

int main(int argc, char** argv) {
  setenv("VARN_SECRET", secret.c_str(), 1);
  sess::LoadSecret();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
