#include "varn/form.h"

#include <cstring>

#include "utils/ascii.h"
#include "varn/mux.h"

namespace varn {
namespace {

ReadError malformed(std::string text) { return {400, std::move(text)}; }
ReadError tooMany() {
  return {413, "more than " + std::to_string(kFormFieldLimit) + " form fields or parts"};
}

// A header value of the form `value *( ";" name "=" (token / quoted-string) )`, as Content-Type
// and Content-Disposition are written. Parameters that cannot be read are skipped.
struct HeaderValue {
  std::string_view value;
  std::vector<std::pair<std::string_view, std::string>> params;

  // The parameter of that name (ASCII case-insensitive); null when absent.
  const std::string* param(std::string_view name) const {
    for (const auto& [k, v] : params)
      if (EqualFold(k, name)) return &v;
    return nullptr;
  }
};

// What follows the separator at s[at]; empty when there is none (at is npos).
std::string_view after(std::string_view s, size_t at) {
  return at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
}

// The quoted-string that s begins with, into value; s then goes on after the next ";". False
// when the quote never closes. A backslash escapes only a quote or a backslash: browsers send
// Windows paths with bare backslashes, which a strict reading would mangle.
bool takeQuoted(std::string_view& s, std::string& value) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) {
      value += s[++i];
    } else if (s[i] == '"') {
      s.remove_prefix(i + 1);
      s = after(s, s.find(';'));
      return true;
    } else {
      value += s[i];
    }
  }
  return false;
}

HeaderValue parseHeaderValue(std::string_view s) {
  HeaderValue h;
  size_t semi = s.find(';');
  h.value = utils::TrimOws(s.substr(0, semi));
  s = after(s, semi);
  while (!s.empty()) {
    size_t eq = s.find_first_of("=;");
    if (eq == std::string_view::npos || s[eq] == ';') {  // no "=": skip to the next parameter
      s = after(s, eq);
      continue;
    }
    std::string_view name = utils::TrimOws(s.substr(0, eq));
    s = utils::TrimOws(s.substr(eq + 1));
    std::string value;
    if (!s.empty() && s[0] == '"') {
      if (!takeQuoted(s, value)) break;
    } else {
      size_t next = s.find(';');
      value = std::string(utils::TrimOws(s.substr(0, next)));
      s = after(s, next);
    }
    if (!name.empty()) h.params.emplace_back(name, std::move(value));
  }
  return h;
}

// The characters RFC 2046 allows in a boundary, 1 to 70 of them, not ending in a blank.
bool validBoundary(std::string_view b) {
  if (b.empty() || b.size() > 70 || b.back() == ' ') return false;
  for (char c : b) {
    bool ok =
        utils::IsAlnum(c) || std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

ReadError boundaryOf(const HeaderValue& type, std::string_view& boundary) {
  const std::string* b = type.param("boundary");
  if (!b) return malformed("multipart body without a boundary");
  if (!validBoundary(*b)) return malformed("invalid multipart boundary");
  boundary = *b;
  return {};
}

// A part's header block is small; a larger one is refused instead of searched to the end.
constexpr size_t kPartHeaderLimit = 16 << 10;

struct MultipartReader {
  FormData& out;
  size_t parts = 0;

  // Reads the parts of body delimited by boundary. depth: 1 for the form, more for a part that
  // is itself multipart; field: the name that nested parts belong to.
  ReadError read(std::string_view body, std::string_view boundary, int depth,
                 std::string_view field) {
    std::string delim = "\r\n--";
    delim += boundary;
    std::string_view dash = std::string_view(delim).substr(2);  // "--boundary"
    size_t at = firstDelimiter(body, delim);
    if (at == std::string_view::npos) return malformed("multipart boundary not found");
    for (;;) {
      size_t p = at + dash.size();
      if (body.substr(p, 2) == "--") return {};  // the close delimiter; the epilogue is ignored
      if (ReadError err = skipLineBreak(body, p)) return err;
      if (++parts > kFormFieldLimit) return tooMany();
      std::string_view headers;
      size_t content;
      if (ReadError err = headerBlock(body, p, headers, content)) return err;
      size_t next = find(body, content, delim);
      if (next == std::string_view::npos) return malformed("multipart body truncated");
      if (ReadError err = part(headers, body.substr(content, next - content), depth, field))
        return err;
      at = next + 2;
    }
  }

  // The first delimiter ("--boundary", delim without its line break): at the very start, or
  // after a preamble and a line break.
  static size_t firstDelimiter(std::string_view body, std::string_view delim) {
    if (body.starts_with(delim.substr(2))) return 0;
    size_t at = find(body, 0, delim);
    return at == std::string_view::npos ? at : at + 2;
  }

  // The blanks and the line break after a delimiter; p then at the part's first header.
  static ReadError skipLineBreak(std::string_view body, size_t& p) {
    while (p < body.size() && utils::IsOws(body[p])) ++p;
    if (p >= body.size()) return malformed("multipart body truncated");
    if (body.substr(p, 2) != "\r\n") return malformed("multipart boundary followed by other bytes");
    p += 2;
    return {};
  }

  // The header block from p, which ends at the first empty line (at once when the part has no
  // headers), and where the content begins.
  static ReadError headerBlock(std::string_view body, size_t p, std::string_view& headers,
                               size_t& content) {
    if (body.substr(p, 2) == "\r\n") {
      content = p + 2;
      return {};
    }
    size_t end = body.substr(0, p + kPartHeaderLimit).find("\r\n\r\n", p);
    if (end == std::string_view::npos)
      return body.size() - p >= kPartHeaderLimit ? malformed("multipart part header too large")
                                                 : malformed("multipart body truncated");
    headers = body.substr(p, end - p);
    content = end + 4;
    return {};
  }

  static size_t find(std::string_view hay, size_t from, std::string_view needle) {
    if (from > hay.size()) return std::string_view::npos;
    const void* hit = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - hay.data())
               : std::string_view::npos;
  }

  ReadError part(std::string_view headers, std::string_view content, int depth,
                 std::string_view field) {
    HeaderValue disposition, type;
    bool haveDisposition = false;
    while (!headers.empty()) {
      size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        return malformed("multipart part header without a colon");
      std::string_view name = utils::TrimOws(line.substr(0, colon));
      if (EqualFold(name, "Content-Disposition")) {
        disposition = parseHeaderValue(line.substr(colon + 1));
        haveDisposition = true;
      } else if (EqualFold(name, "Content-Type")) {
        type = parseHeaderValue(line.substr(colon + 1));
      }
    }
    std::string name(field);
    if (depth == 1) {
      const std::string* n = disposition.param("name");
      if (!haveDisposition || !EqualFold(disposition.value, "form-data") || !n)
        return malformed("multipart part without a form-data name");
      name = *n;
    }
    if (const std::string* fileName = disposition.param("filename")) {
      out.files.push_back({std::move(name), *fileName, std::string(type.value), content});
      return {};
    }
    if (type.value.size() > 10 && EqualFold(type.value.substr(0, 10), "multipart/")) {
      if (depth + 1 > kFormNestingLimit) return {413, "multipart parts nested too deep"};
      std::string_view boundary;
      if (ReadError err = boundaryOf(type, boundary)) return err;
      return read(content, boundary, depth + 1, name);
    }
    out.fields.emplace_back(std::move(name), std::string(content));
    return {};
  }
};

}  // namespace

ReadError parseUrlencoded(std::string_view text, FormData& out) {
  size_t count = 0;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    if (++count > kFormFieldLimit) return tooMany();
    size_t eq = pair.find('=');
    auto& [name, value] = out.fields.emplace_back();
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!percentDecode(pair.substr(0, eq), name, true) || !percentDecode(v, value, true)) {
      out.fields.pop_back();
      return malformed("bad percent escape in form field " + std::to_string(count));
    }
  }
  return {};
}

ReadError parseMultipart(std::string_view body, std::string_view boundary, FormData& out) {
  MultipartReader reader{out};
  return reader.read(body, boundary, 1, {});
}

ReadError parseForm(std::string_view contentType, std::string_view body, FormData& out) {
  HeaderValue type = parseHeaderValue(contentType);
  if (EqualFold(type.value, "application/x-www-form-urlencoded")) return parseUrlencoded(body, out);
  if (EqualFold(type.value, "multipart/form-data")) {
    std::string_view boundary;
    if (ReadError err = boundaryOf(type, boundary)) return err;
    return parseMultipart(body, boundary, out);
  }
  if (type.value.empty() && body.empty()) return {};
  return {415, "the body is not a form"};
}

}  // namespace varn
