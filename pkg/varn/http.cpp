/*
 * Implements header lookup on requests and the response writer, which gathers the body as an
 * ordered list of inline texts and file ranges. A nonzero status_ is the switch that all of it
 * shares: until then headers and pending status may change, afterwards those calls return without
 * effect while body writes still append. WriteHeader, the first body write or Finish sets it, and
 * only the body write adds a sniffed content type.
 */
#include "varn/http.h"

#include <unistd.h>

#include <cerrno>

#include "varn/sniff.h"

namespace varn {
namespace {

// A response has a handful of headers; one allocation up front instead of the vector doubling.
constexpr size_t kUsualHeaders = 8;

// CR, LF and NUL become blanks in place, so that no value can start another header.
void makeSafe(std::string& v) {
  for (char& c : v)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

}  // namespace

bool StatusHasBody(int status) {
  return !((status >= 100 && status < 200) || status == 204 || status == 304);
}

std::string_view HttpRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return {};
}

OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

void ResponseWriter::AddHeader(std::string_view name, std::string_view value) {
  if (headersFixed() || !utils::IsToken(name)) return;
  if (headers_.empty()) headers_.reserve(kUsualHeaders);
  makeSafe(headers_.emplace_back(name, value).second);
}

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  if (headersFixed() || !utils::IsToken(name)) return;
  // The old entries are erased before the new value is copied in, so value must not be a view of
  // this writer's own headers, such as header() returns.
  if (headers_.empty()) headers_.reserve(kUsualHeaders);
  else std::erase_if(headers_, [&](const auto& h) { return EqualFold(h.first, name); });
  makeSafe(headers_.emplace_back(name, value).second);
}

void ResponseWriter::RemoveHeader(std::string_view name, std::string_view valuePrefix) {
  if (headersFixed()) return;
  std::erase_if(headers_, [&](const auto& h) {
    return EqualFold(h.first, name) && std::string_view(h.second).starts_with(valuePrefix);
  });
}

void ResponseWriter::WriteHeader(int status) {
  // The first valid call wins. The range check also keeps 0 out of status_, where it means that
  // nothing is fixed yet.
  if (headersFixed() || status < 100 || status > 999) return;
  status_ = status;
}

void ResponseWriter::SetStatus(int status) {
  if (headersFixed() || status < 100 || status > 999) return;
  pendingStatus_ = status;
}

void ResponseWriter::Finish() {
  if (!headersFixed()) status_ = pendingStatus_ ? pendingStatus_ : 200;
}

void ResponseWriter::fixAtFirstWrite(std::string_view firstBytes) {
  status_ = pendingStatus_ ? pendingStatus_ : 200;
  if (StatusHasBody(status_) && header("Content-Type").empty())  // no body, no type
    headers_.emplace_back("Content-Type", std::string(sniffContentType(firstBytes)));
}

void ResponseWriter::Write(std::string_view data) {
  // This comes before the empty check, so even an empty write fixes the headers.
  if (!headersFixed()) fixAtFirstWrite(data);
  if (data.empty()) return;
  // Text after text joins the last piece; text after a file range starts a new one, which keeps
  // the order of the writes.
  if (!body_.empty() && !body_.back().file) {
    body_.back().text.append(data);
    body_.back().length = body_.back().text.size();
    return;
  }
  BodyPiece piece;
  piece.text.assign(data);
  piece.length = piece.text.size();
  body_.push_back(std::move(piece));
}

void ResponseWriter::WriteFile(std::shared_ptr<OpenFile> file, std::uint64_t offset,
                               std::uint64_t length) {
  // An unusable file returns before anything is fixed, so the handler can still answer otherwise.
  if (!file || file->fd < 0) return;
  if (!headersFixed()) {
    if (header("Content-Type").empty()) {
      char buf[kSniffLen];
      size_t want = length < kSniffLen ? static_cast<size_t>(length) : kSniffLen;
      ssize_t n;
      // Samples the range to be sent, not the start of the file, and pread leaves the descriptor's
      // position alone. A failed read falls through as an empty sample.
      do n = ::pread(file->fd, buf, want, static_cast<off_t>(offset));
      while (n < 0 && errno == EINTR);
      fixAtFirstWrite(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
    } else {
      fixAtFirstWrite({});
    }
  }
  if (length == 0) return;
  BodyPiece piece;
  piece.file = std::move(file);
  piece.offset = offset;
  piece.length = length;
  body_.push_back(std::move(piece));
}

std::string_view ResponseWriter::header(std::string_view name) const {
  for (const auto& [k, v] : headers_)
    if (EqualFold(k, name)) return v;
  return {};
}

std::uint64_t ResponseWriter::bodySize() const {
  std::uint64_t n = 0;
  for (const BodyPiece& p : body_) n += p.length;
  return n;
}

// File ranges are skipped, so the text can be shorter than bodySize().
std::string ResponseWriter::bodyText() const {
  std::string out;
  for (const BodyPiece& p : body_)
    if (!p.file) out += p.text;
  return out;
}

}  // namespace varn
