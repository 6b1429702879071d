#pragma once
// The platform request and response writer: light copies of what the HTTP engine parsed, and
// the response a handler builds. Kept free of Beast so that every package can include it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/ascii.h"

namespace varn {

// ASCII case-insensitive equality, as header names and tokens compare.
using utils::EqualFold;

// False for the statuses whose responses carry no body: 1xx, 204 and 304.
bool StatusHasBody(int status);

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the raw request target, query included, never decoded
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::vector<std::pair<std::string, std::string>>
      pathValues;      // wildcard values, set by the router
  std::string body;    // the whole request body, as received
  std::string remote;  // the client's address and port, e.g. "127.0.0.1:51234"

  // Value of the first header of that name (ASCII case-insensitive), empty when absent.
  std::string_view Header(std::string_view name) const;
};

// An open file whose byte ranges a response streams.
struct OpenFile {
  int fd = -1;
  ~OpenFile();
};

// One piece of a response body: inline bytes, or a byte range of a file streamed from disk.
struct BodyPiece {
  std::string text;
  std::shared_ptr<OpenFile> file;  // null for inline text
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The response being built. Headers are fixed at the first body write (WriteHeader or Write).
class ResponseWriter {
 public:
  explicit ResponseWriter(const HttpRequest* req = nullptr) : req_(req) {}

  // Adds a header line; ignored once the headers are fixed, or when the name is not a token.
  // CR, LF and NUL in a value become blanks, so that no value can start another header.
  void AddHeader(std::string_view name, std::string_view value);
  // Replaces every header of that name; ignored once the headers are fixed.
  void SetHeader(std::string_view name, std::string_view value);
  // Removes the headers of that name whose value starts with valuePrefix (all of that name for
  // an empty prefix); ignored once the headers are fixed.
  void RemoveHeader(std::string_view name, std::string_view valuePrefix = {});
  // Fixes the status and the headers; later calls change nothing.
  void WriteHeader(int status);
  // The status that the first body write (or Finish) will use instead of 200; ignored once the
  // headers are fixed. Unlike WriteHeader it leaves the content type to be sniffed.
  void SetStatus(int status);
  // Fixes the headers of a response that wrote no body (the pending status, else 200). The HTTP
  // engine calls it after the handler returns; harmless when the headers are already fixed.
  void Finish();
  // Appends to the body. The first write implies status 200 and, when no Content-Type was
  // set, a content type sniffed from these first bytes.
  void Write(std::string_view data);
  // Appends a byte range of an open file (static files); fixes the headers like Write.
  void WriteFile(std::shared_ptr<OpenFile> file, std::uint64_t offset, std::uint64_t length);

  int status() const { return status_; }  // 0 until the headers are fixed
  bool headersFixed() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  std::string_view header(std::string_view name) const;  // first of that name, empty when absent
  const std::vector<BodyPiece>& body() const { return body_; }
  std::uint64_t bodySize() const;
  // The inline body text (what Write appended), for tests and small responses.
  std::string bodyText() const;
  const HttpRequest* request() const { return req_; }

 private:
  // Fixes status and headers at the first body write, sniffing firstBytes when no type is set.
  void fixAtFirstWrite(std::string_view firstBytes);

  const HttpRequest* req_;
  int status_ = 0;
  int pendingStatus_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<BodyPiece> body_;
};

}  // namespace varn
