/*
 * Compares the exact bytes of serialized response heads, row by row, along with the returned flag
 * that says whether a body follows. Each row holds a Head, the handler's headers and the expected
 * text; the loop links the two just before the call, so the nullptr in the rows is only a filler.
 * The Date line changes with the clock, so withoutEngineDate checks it on its own and puts "*" in
 * its place before the texts are compared.
 */
#include "varn/head.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "varn/httpdate.h"

namespace varn {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The head with the engine's own Date line, checked to be an HTTP date of about now, written as
// "Date: *" so that the rows can spell out the rest.
std::string withoutEngineDate(std::string head) {
  // The search minds case, so a handler's own lower-case "date" is not found and the head comes
  // back untouched, to be compared literally.
  size_t at = head.find("\r\nDate: ");
  if (at == std::string::npos) return head;
  // 8 is the length of "\r\nDate: ", so from is the first byte of the value and end the CRLF
  // behind it.
  size_t from = at + 8, end = head.find("\r\n", from);
  std::string date = head.substr(from, end - from);
  auto t = parseHttpDate(date);
  EXPECT_TRUE(t.has_value()) << date;
  // The clock may move on between writing the head and this check, hence a few seconds of slack.
  // The test of t is needed because a failed EXPECT does not stop the function.
  if (t) { EXPECT_LE(std::abs(*t - std::time(nullptr)), 5) << date; }
  return head.replace(from, end - from, "*");
}

TEST(SerializeHead, StatusLineFramingAndEngineHeaders) {
  struct Case {
    const char* what;
    // Members a row leaves out keep their defaults: {200, nullptr, 5} is a kept-alive HTTP/1.1
    // answer to a request other than HEAD, which needs no Connection line.
    Head head;
    Fields fields;
    const char* text;  // "Date: *" stands for the engine's Date line
    // Tells whether the status and method allow a body, not whether it has bytes: 299 with size 0
    // expects true, while HEAD expects false although a length is announced.
    bool body;
  } cases[] = {
      {"plain answer",
       {200, nullptr, 5},
       {{"Content-Type", "text/plain"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: *\r\n"
       "X-Content-Type-Options: nosniff\r\nContent-Length: 5\r\n\r\n",
       true},
      {"no headers at all",
       {404, nullptr, 3},
       {},
       "HTTP/1.1 404 Not Found\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 3\r\n\r\n",
       true},
      {"the handler's framing headers give way to the engine's",
       {200, nullptr, 2, false, false},
       {{"Connection", "upgrade"},
        {"transfer-encoding", "chunked"},
        {"Keep-Alive", "timeout=5"},
        {"Content-Length", "99"},
        {"X-A", "1"}},
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 2\r\nConnection: close\r\n\r\n",
       true},
      {"the handler's Date and nosniff header are not doubled",
       {200, nullptr, 0},
       {{"date", "Sun, 06 Nov 1994 08:49:37 GMT"}, {"X-Content-Type-Options", "other"}},
       "HTTP/1.1 200 OK\r\ndate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "X-Content-Type-Options: other\r\nContent-Length: 0\r\n\r\n",
       true},
      {"HEAD announces the handler's first length",
       {200, nullptr, 0, true},
       {{"Content-Length", "1234"}, {"Content-Length", "5"}},
       "HTTP/1.1 200 OK\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 1234\r\n\r\n",
       false},
      {"HEAD with a length that is not all digits: what was written",
       {200, nullptr, 7, true},
       {{"Content-Length", "12x"}},
       "HTTP/1.1 200 OK\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 7\r\n\r\n",
       false},
      {"a length given on GET is the engine's",
       {200, nullptr, 7},
       {{"Content-Length", "1234"}},
       "HTTP/1.1 200 OK\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 7\r\n\r\n",
       true},
      {"204 has no length and no body",
       {204, nullptr, 4},
       {{"Content-Length", "4"}},
       "HTTP/1.1 204 No Content\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n\r\n",
       false},
      {"304 has no length and no body",
       {304, nullptr, 4, true},
       {},
       "HTTP/1.1 304 Not Modified\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n\r\n",
       false},
      {"1xx has no length and no body",
       {103, nullptr, 0},
       {},
       "HTTP/1.1 103 Status 103\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n\r\n",
       false},
      {"a status without a name",
       {299, nullptr, 0},
       {},
       "HTTP/1.1 299 Status 299\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 0\r\n\r\n",
       true},
      {"below 100 becomes 500",
       {42, nullptr, 1},
       {},
       "HTTP/1.1 500 Internal Server Error\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 1\r\n\r\n",
       true},
      {"above 999 becomes 500",
       {1000, nullptr, 1},
       {},
       "HTTP/1.1 500 Internal Server Error\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 1\r\n\r\n",
       true},
      {"HTTP/1.0 kept alive says so",
       {200, nullptr, 1, false, true, true},
       {},
       "HTTP/1.1 200 OK\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 1\r\nConnection: keep-alive\r\n\r\n",
       true},
      {"HTTP/1.0 closing",
       {200, nullptr, 1, false, false, true},
       {},
       "HTTP/1.1 200 OK\r\nDate: *\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 1\r\nConnection: close\r\n\r\n",
       true},
  };
  // The rows are not const because the loop sets head.headers in them.
  for (Case& c : cases) {
    // An empty list is passed as a null pointer, so these rows also cover a Head without any
    // headers.
    c.head.headers = c.fields.empty() ? nullptr : &c.fields;
    std::string out = "kept ";  // appended to, not replaced
    bool body = serializeHead(c.head, out);
    EXPECT_EQ(withoutEngineDate(out), std::string("kept ") + c.text) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

}  // namespace
}  // namespace varn
