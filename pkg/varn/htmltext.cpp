/*
 * Writes the framework's own plain-text and redirect answers and escapes text for HTML and URL
 * paths. Both answer functions set their headers first, then the status, then the body; this order
 * matters because the writer ignores header changes once WriteHeader has fixed the status.
 */
#include "varn/htmltext.h"

#include "utils/ascii.h"
#include "utils/html.h"

namespace varn {

std::string htmlEscape(std::string_view s) {
  return utils::HTMLEscape(s, utils::HTMLEscaping::Text);
}

std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Without the unsigned cast a byte such as 0xC3 could be negative and index outside the digit
    // table; as 195 it gives 12 and 3, so "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool keep = utils::IsAlnum(ch) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += utils::kHexUpper[c >> 4];
      out += utils::kHexUpper[c & 15];
    }
  }
  return out;
}

namespace {

const char* redirectName(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "Redirect";
  }
}

}  // namespace

void plainAnswer(ResponseWriter& w, int status, std::string_view text) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(text);
}

void redirectAnswer(const HttpRequest& req, ResponseWriter& w, int status,
                    const std::string& target) {
  // The header would turn line breaks into blanks; the body says the same.
  std::string location = target;
  for (char& c : location)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  w.SetHeader("Location", location);
  // Other methods get neither body nor Content-Type, only the Location.
  bool get = req.method == "GET" || req.method == "HEAD";
  if (get) w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  if (get) w.Write("<a href=\"" + htmlEscape(location) + "\">" + redirectName(status) + "</a>.\n");
}

}  // namespace varn
