/*
 * Checks that Encode yields tokens byte for byte and that Decode accepts a token when the
 * signature over its first two parts matches. Expected tokens are either literals or the work of
 * small helpers, which join a header part and a payload part, sign that text and append the
 * signature. The tests go from exact bytes and round trips to accepted spellings, exact error
 * texts and, last, four threads that switch between two secrets.
 */
#include "sess/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <thread>
#include <vector>

#include "sess/base64/base64url.h"

namespace {

using sess::base64::EncodeURL;
using sess::jwt::Decode;
using sess::jwt::Encode;

// The round-trip test also requires this text, with its dot, at the front of what Encode returns.
const std::string kHeadPart = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// The signature part over signingInput, computed with OpenSSL's one-shot HMAC, independently of
// the code under test.
std::string signPart(const std::string& signingInput, const std::string& secret) {
  // An HMAC over SHA-256 is 32 bytes long, so the digest fills d exactly.
  unsigned char d[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), d, &len);
  return EncodeURL(std::string(reinterpret_cast<char*>(d), len));
}

// The payload part is signed as given, without encoding it here, so a test can put a matching
// signature over a part such as "e30*" that cannot be decoded.
std::string signedToken(const std::string& payloadPart, const std::string& secret) {
  std::string in = kHeadPart + "." + payloadPart;
  return in + "." + signPart(in, secret);
}

// Keeps the payload fixed and signs whatever header part is given, even an empty one.
std::string headerSigned(const std::string& headerPart, const std::string& secret) {
  std::string in = headerPart + "." + EncodeURL(R"({"a":"b"})");
  return in + "." + signPart(in, secret);
}

// The second case shows that an empty secret is a usable key, not an error.
TEST(Encode, ExactBytes) {
  struct Case {
    std::string payload, secret, want;
  } cases[] = {
      {R"({"User_id":0})", "k3y",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJVc2VyX2lkIjowfQ."
       "zf-vZYZ8fuQe3IylFJICtD91jsAAfFG2uW_goTNU_9c"},
      {R"({"User_id":0})", "",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJVc2VyX2lkIjowfQ."
       "4YFZfkOVrABhQsiiPFb3dzQ2WyR1s3714UJMZeoRoAc"},
  };
  for (const auto& c : cases) {
    auto t = Encode(c.payload, c.secret);
    EXPECT_FALSE(t.err);
    EXPECT_EQ(t.value, c.want) << "secret " << c.secret;
  }
}

TEST(Encode, RoundTripsUnderTheSameSecretOnly) {
  // The length is passed because the key begins with a zero byte, at which a C string would end.
  std::string binaryKey("\x00\xff\x10 key", 7);
  std::string payloads[] = {"", "{}", R"({"User_id":7,"User_name":"ann"})",
                            std::string("\x00\x01\xfe\xff", 4), std::string(5000, 'x')};
  // The 200-byte secret is longer than the 64-byte block of SHA-256, so HMAC hashes it before use.
  for (const auto& secret : {std::string("s"), std::string(""), binaryKey, std::string(200, 'k')}) {
    for (const auto& p : payloads) {
      auto t = Encode(p, secret);
      ASSERT_FALSE(t.err);
      EXPECT_EQ(t.value.substr(0, kHeadPart.size() + 1), kHeadPart + ".");
      // Ten groups of 3 bytes give 40 characters and the 2 bytes left over give 3 more, 43 in all.
      EXPECT_EQ(t.value.size() - t.value.rfind('.') - 1, 43u);  // 32 bytes, unpadded
      EXPECT_EQ(t.value, signedToken(EncodeURL(p), secret));

      auto d = Decode(t.value, secret);
      EXPECT_FALSE(d.err) << d.err.text();
      EXPECT_EQ(d.payload, p);
      EXPECT_EQ(d.note, "");

      // HMAC fills short keys up with zero bytes, so the altered secret has to differ by a nonzero
      // byte, as "x" does.
      auto other = Decode(t.value, secret + "x");
      EXPECT_EQ(other.err.text(), "signature don't match");
      EXPECT_EQ(other.payload, "");
      EXPECT_EQ(other.note, "");
    }
  }
}

TEST(Decode, AcceptsTheseSpellings) {
  const std::string secret = "k3y";
  std::string token = Encode(R"({"a":"b"})", secret).value;
  std::string sigPart = token.substr(token.rfind('.') + 1);
  std::string body = token.substr(0, token.rfind('.'));
  // Signature parts respelled: in the standard alphabet, and padded.
  std::string stdSig = sigPart;
  // These are the two characters in which the alphabets differ; they stand for the same six bits,
  // so the decoded signature stays the same.
  for (auto& ch : stdSig) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  ASSERT_NE(stdSig, sigPart);  // this signature has a "-" to respell
  std::string cases[] = {
      token + ".anything",  // parts after the third are ignored
      token + ".a.b",
      body + "." + stdSig,
      body + "." + sigPart + "=",
      // Any header part: it is signed, never read ("not json", and a part that is not Base64).
      headerSigned("bm90IGpzb24", secret),
      headerSigned("*", secret),
      headerSigned("", secret),
  };
  for (const auto& t : cases) {
    auto d = Decode(t, secret);
    EXPECT_FALSE(d.err) << t << ": " << d.err.text();
    EXPECT_EQ(d.payload, R"({"a":"b"})") << t;
  }
}

TEST(Decode, Rejections) {
  const std::string secret = "k3y";
  std::string token = Encode(R"({"a":"b"})", secret).value;
  std::size_t dot1 = token.find('.'), dot2 = token.rfind('.');
  std::string payloadPart = token.substr(dot1 + 1, dot2 - dot1 - 1);
  // The bytes fb ff 7b encode to "-_97", so both characters that differ between the alphabets
  // occur and the respelling below changes the text.
  std::string stdPayload = EncodeURL("\xfb\xff{}");
  std::string respelled = stdPayload;
  for (auto& ch : respelled) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  ASSERT_NE(respelled, stdPayload);
  std::string urlSafe = signedToken(stdPayload, secret);
  std::string flipped = token;
  // A letter near the front is changed because all six of its bits count. The 43rd letter carries
  // only four bits of the digest, so a change there could leave the bytes equal.
  flipped[dot2 + 5] = flipped[dot2 + 5] == 'A' ? 'B' : 'A';

  // An empty err means that the token must decode. The note repeats the error for Base64 faults
  // and stays empty for a mismatch.
  struct Case {
    std::string token, err, note;
  } cases[] = {
      {"", "token has fewer than three parts", ""},
      {"abc", "token has fewer than three parts", ""},
      {kHeadPart + "." + payloadPart, "token has fewer than three parts", ""},
      {"..", "signature don't match", ""},  // the empty signature decodes to no bytes
      {token.substr(0, token.size() - 1), "signature don't match", ""},  // 31 bytes
      {token + "A", "signature don't match", ""},                        // 33 bytes
      {token + "AA", "illegal base64 data at input byte 44",             // 45 characters
       "ERROR: illegal base64 data at input byte 44"},
      {flipped, "signature don't match", ""},
      // A payload respelled in the standard alphabet no longer matches the signing input.
      {urlSafe, "", ""},
      {kHeadPart + "." + respelled + urlSafe.substr(urlSafe.rfind('.')), "signature don't match",
       ""},
      {token.substr(0, dot2) + "." + token.substr(dot2 + 1, 40) + "*",
       "illegal base64 data at input byte 40", "ERROR: illegal base64 data at input byte 40"},
      {token.substr(0, dot2) + ".A", "illegal base64 data at input byte 0",
       "ERROR: illegal base64 data at input byte 0"},
      // A signature that matches over a payload part that is not Base64.
      {signedToken("e30*", secret), "illegal base64 data at input byte 3",
       "ERROR: illegal base64 data at input byte 3"},
      {signedToken("e30", secret), "", ""},  // the same shape, well formed, decodes
  };
  for (const auto& c : cases) {
    auto d = Decode(c.token, secret);
    EXPECT_EQ(d.err.text(), c.err) << c.token;
    EXPECT_EQ(bool(d.err), !c.err.empty()) << c.token;
    EXPECT_EQ(d.note, c.note) << c.token;
    if (d.err) { EXPECT_EQ(d.payload, "") << c.token; }
  }
}

// Each thread keeps its own keyed HMAC context; alternating secrets on many threads must never
// verify a token under the wrong key.
TEST(Decode, ConcurrentSecretsStaySeparate) {
  std::string a = Encode("pa", "secret-a").value, b = Encode("pb", "secret-b").value;
  std::vector<std::thread> threads;
  // One counter per thread, so the threads write to separate elements and need no lock.
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The loop variable t is captured by value because it changes while the threads run; the rest
    // outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Thread 0 uses the secrets in the order a, b, b, a, a, b, so a call meets both a changed
        // key and a repeated one; thread 1 starts with b.
        bool useA = (i + t) % 2 == 0;
        auto ok = Decode(useA ? a : b, useA ? "secret-a" : "secret-b");
        auto bad = Decode(useA ? a : b, useA ? "secret-b" : "secret-a");
        if (ok.err || ok.payload != (useA ? "pa" : "pb") || !bad.err) ++faults[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : faults) EXPECT_EQ(f, 0);
}

}  // namespace
