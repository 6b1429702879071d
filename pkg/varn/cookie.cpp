#include "varn/cookie.h"

#include "varn/httpdate.h"

namespace varn {
namespace {

bool isTchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// cookie-octet: printable ASCII except blank, DQUOTE, comma, semicolon and backslash.
bool isCookieOctet(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != ';' && c != '\\';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::int64_t kCookieLifetime = 365LL * 24 * 3600;
constexpr std::string_view kCookieAttributes = "; HttpOnly; Secure; SameSite=Strict";

}  // namespace

bool validCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!isTchar(static_cast<unsigned char>(c))) return false;
  return true;
}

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
  if (quote) out = '"' + out + '"';
  return out;
}

std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t semi = header.find(';');
    std::string_view pair = trimBlanks(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trimBlanks(pair.substr(0, eq));
    if (!validCookieName(key) || key != name) continue;
    std::string_view val = trimBlanks(pair.substr(eq + 1));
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

std::optional<std::string> clearCookieLine(std::string_view name) {
  if (!validCookieName(name)) return std::nullopt;
  std::string line(name);
  line += "=; Path=/; Expires=";
  line += formatHttpDate(0);
  line += "; Max-Age=0";
  line += kCookieAttributes;
  return line;
}

}  // namespace varn
