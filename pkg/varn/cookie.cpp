/*
 * Reads cookies from a request header and builds the lines that set or delete them. Names are
 * checked and refused, whereas values being written are cleaned by dropping bytes. Reading is
 * stricter about values: a pair with a forbidden byte is skipped whole and the search goes on.
 */
#include "varn/cookie.h"

#include "utils/ascii.h"
#include "varn/httpdate.h"

namespace varn {
namespace {

// cookie-octet: printable ASCII except blank, DQUOTE, comma, semicolon and backslash.
bool isCookieOctet(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\';
}

constexpr std::int64_t kCookieLifetime = 365LL * 24 * 3600;
constexpr std::string_view kCookieAttributes = "; HttpOnly; Secure; SameSite=Strict";

}  // namespace

bool validCookieName(std::string_view name) { return utils::IsToken(name); }

std::string sanitizeCookieValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  bool quote = false;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == ',') {
      quote = true;
      out += ch;
    } else if (isCookieOctet(c)) {
      out += ch;
    }
  }
  // Quotes can only come from here, since the loop drops any in the input: `a, "b"` becomes `"a,
  // b"`.
  if (quote) out = '"' + out + '"';
  return out;
}

std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = utils::TrimOws(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    // Splits at the first "=", so a value may itself contain more of them: "t=a=b" gives "a=b".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = utils::TrimOws(pair.substr(0, eq));
    if (!validCookieName(key) || key != name) continue;
    std::string_view val = utils::TrimOws(pair.substr(eq + 1));
    // The length test keeps a lone quote from counting as both ends; it then fails the byte check
    // below.
    if (val.size() >= 2 && val.front() == '"' && val.back() == '"')
      val = val.substr(1, val.size() - 2);
    bool ok = true;
    // Blanks and commas occur in values that browsers send back as they were set.
    for (char c : val)
      if (!isCookieOctet(static_cast<unsigned char>(c)) && c != ' ' && c != ',') ok = false;
    if (!ok) continue;
    return std::string(val);
  }
  return std::nullopt;
}

std::optional<std::string> setCookieLine(std::string_view name, std::string_view val,
                                         std::int64_t now) {
  if (!validCookieName(name)) return std::nullopt;
  std::string line(name);
  line += '=';
  line += sanitizeCookieValue(val);
  line += "; Path=/; Expires=";
  line += formatHttpDate(now + kCookieLifetime);
  line += kCookieAttributes;
  return line;
}

// Browsers identify a cookie by name, domain and path, so Path must stay equal to the one in
// setCookieLine or the old cookie would survive.
std::optional<std::string> clearCookieLine(std::string_view name) {
  if (!validCookieName(name)) return std::nullopt;
  std::string line(name);
  line += "=; Path=/; Expires=";
  // Time 0 is the start of 1970, long past; Max-Age=0 says the same to browsers that prefer it
  // over Expires.
  line += formatHttpDate(0);
  line += "; Max-Age=0";
  line += kCookieAttributes;
  return line;
}

}  // namespace varn
