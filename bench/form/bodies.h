#pragma once
// The benchmark's two form bodies, built the same way on every run so that bench_form and the
// busboy script (which reads them from files bench_form writes) parse identical bytes.
#include <cstdint>
#include <string>

namespace formbench {

constexpr std::size_t kBodySize = 1 << 20;     // each body: 1 MiB
constexpr std::size_t kFileSize = 900 * 1000;  // the multipart body's file: 900 KB
constexpr const char* kBoundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";

// A fixed pseudo-random sequence (xorshift), so that the bodies are the same everywhere.
struct random {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Text as a browser encodes a form: words joined by "+", some UTF-8 and punctuation as %XX.
inline std::string formText(random& r, std::size_t size) {
  static const char* words[] = {"note",       "the",         "quick", "brown", "fox",
                                "jumps",      "over",        "lazy",  "dog",   "caf%C3%A9",
                                "na%C3%AFve", "%E2%82%AC10", "50%25", "a%2Cb", "line%0D%0Abreak",
                                "x%2By%3Dz",  "question%3F", "%26amp"};
  std::string out;
  while (out.size() < size) {
    if (!out.empty()) out += '+';
    out += words[r.next() % (sizeof words / sizeof *words)];
  }
  out.resize(size);
  // No escape cut short at the end.
  std::size_t pct = out.rfind('%');
  if (pct != std::string::npos && pct + 3 > out.size())
    for (std::size_t i = pct; i < out.size(); ++i) out[i] = 'x';
  return out;
}

// 500 fields of about 2 KB each, "field<i>=<text>", exactly kBodySize bytes.
inline std::string urlencodedBody() {
  random r;
  std::string body;
  const std::size_t fields = 500;
  for (std::size_t i = 0; i < fields; ++i) {
    std::string name = "field" + std::to_string(i) + "=";
    std::size_t left = kBodySize - body.size() - (i ? 1 : 0);
    std::size_t want = i + 1 == fields ? left - name.size() : kBodySize / fields - name.size() - 1;
    if (i) body += '&';
    body += name + formText(r, want);
  }
  return body;
}

// Twenty text fields and one 900 KB binary file, as Chrome sends them, exactly kBodySize bytes.
inline std::string multipartBody() {
  random r;
  std::string dash = std::string("--") + kBoundary;
  std::string file(kFileSize, '\0');
  for (char& c : file) c = static_cast<char>(r.next() >> 56);
  std::string tail = "\r\n" + dash + "--\r\n";
  std::string fileHead =
      dash +
      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"photo.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n";
  std::size_t textRoom = kBodySize - fileHead.size() - file.size() - tail.size();
  std::string fields;
  const int count = 20;
  for (int i = 0; i < count; ++i) {
    std::string head =
        dash + "\r\nContent-Disposition: form-data; name=\"text" + std::to_string(i) + "\"\r\n\r\n";
    std::size_t left = textRoom - fields.size();
    std::size_t want = (i + 1 == count ? left : textRoom / count) - head.size() - 2;
    std::string value;
    while (value.size() < want) value += "Plain field text, with words and numbers 12345. ";
    value.resize(want);
    fields += head + value + "\r\n";
  }
  return fields + fileHead + file + tail;
}

}  // namespace formbench
