// The HTTP engine: the listening socket, one event loop per thread, one coroutine per connection.
// This is the only file that includes Beast and Asio; everything else sees HttpRequest and
// ResponseWriter.
#include "varn/server.h"

#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without including it

#include <sched.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/args.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/settings.h"
#include "varn/http.h"
#include "varn/httpdate.h"
#include "varn/router.h"

namespace varn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;

// The request header may be this large (request line included); larger is answered 431.
constexpr std::size_t kHeaderLimit = 1 << 20;
// Request bodies are read whole up to this size (VARN_BODY_LIMIT); larger is answered 413 before
// any handler runs. Set once at start-up.
std::uint64_t bodyLimit = 1 << 20;
// Chunk size where bytes pass through user space: a file that sendfile cannot send, the input
// dropped before a close.
constexpr std::size_t kChunk = 16 << 10;
// After answering a request that ends the connection, this much further input is read and
// dropped before closing, so that the answer is not lost to a reset while the client still sends.
constexpr std::uint64_t kLingerLimit = 4 << 20;

// One io_context per thread, the acceptor handing connections out in turn; measured against one
// io_context run by every thread in bench/http (see bench/README.md). Define
// VARN_SHARED_IO_CONTEXT to build the shared variant for that comparison.
#ifdef VARN_SHARED_IO_CONTEXT
constexpr bool kSharedContext = true;
#else
constexpr bool kSharedContext = false;
#endif

// ---- Date header -------------------------------------------------------------------------

// IMF-fixdate of the current second, formatted once per second per thread.
const std::string& dateNow() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    text = formatHttpDate(now);
    cachedSecond = now;
  }
  return text;
}

// ---- Building a response -----------------------------------------------------------------

bool statusHasNoBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

struct Head {
  int status = 200;
  const std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  std::uint64_t bodySize = 0;
  bool headRequest = false;  // HEAD: the length is announced, no body is sent
  bool keepAlive = true;
  bool http10 = false;
};

// The status line and header block. Written directly rather than through a Beast message:
// copying every field into Beast's container cost a fifth of the engine's own time per request,
// and ResponseWriter admits only token names and values without line breaks.
// Returns whether a body follows.
bool serializeHead(const Head& h, std::string& out) {
  int status = h.status;
  if (status < 100 || status > 999) status = 500;
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  out.reserve(256);
  char code[] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', static_cast<char>('0' + status / 100),
                 static_cast<char>('0' + status / 10 % 10), static_cast<char>('0' + status % 10), ' '};
  out.append(code, sizeof code);
  if (reason == "<unknown-status>")
    out += "Status " + std::to_string(status);
  else
    out += reason;
  out += "\r\n";
  auto field = [&out](std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  };

  bool haveDate = false;
  bool haveNosniff = false;
  std::string_view handlerLength;
  if (h.headers) {
    for (const auto& [name, value] : *h.headers) {
      // The engine owns the framing of the connection.
      if (EqualFold(name, "Connection") || EqualFold(name, "Transfer-Encoding") ||
          EqualFold(name, "Keep-Alive"))
        continue;
      if (EqualFold(name, "Content-Length")) {
        if (handlerLength.empty()) handlerLength = value;
        continue;
      }
      if (EqualFold(name, "Date")) haveDate = true;
      if (EqualFold(name, "X-Content-Type-Options")) haveNosniff = true;
      field(name, value);
    }
  }
  if (!haveDate) field("Date", dateNow());
  // Every answer, error pages and listings included: a browser must not read an unknown file
  // that starts with markup as HTML.
  if (!haveNosniff) field("X-Content-Type-Options", "nosniff");

  bool body = !statusHasNoBody(status);
  if (body) {
    // HEAD announces the length the GET would have: the handler's own figure when it gave one
    // (a static file answered without its bytes), else what it wrote.
    if (h.headRequest && !handlerLength.empty() &&
        handlerLength.find_first_not_of("0123456789") == std::string_view::npos)
      field("Content-Length", handlerLength);
    else
      field("Content-Length", std::to_string(h.bodySize));
  }
  if (!h.keepAlive)
    field("Connection", "close");
  else if (h.http10)
    field("Connection", "keep-alive");
  out += "\r\n";
  return body && !h.headRequest;
}

// ---- Writing -----------------------------------------------------------------------------

// Reads exactly length bytes of fd at offset into to; false when the file ended first.
bool readRange(int fd, std::uint64_t offset, std::size_t length, char* to) {
  while (length > 0) {
    ssize_t n = ::pread(fd, to, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Streams length bytes of fd from offset with sendfile, waiting whenever the socket is full.
awaitable<bool> sendFileRange(tcp::socket& sock, int fd, std::uint64_t offset,
                              std::uint64_t length) {
  off_t off = static_cast<off_t>(offset);
  beast::error_code ec;
  std::unique_ptr<char[]> chunk;  // only when sendfile cannot serve this file
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
    ssize_t n = -1;
    if (!chunk) {
      n = ::sendfile(sock.native_handle(), fd, &off, want);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        chunk = std::make_unique<char[]>(kChunk);
        continue;
      }
    } else {
      n = static_cast<ssize_t>(std::min(want, kChunk));
      if (!readRange(fd, static_cast<std::uint64_t>(off), static_cast<std::size_t>(n), chunk.get()))
        co_return false;  // the file shrank: the promised length cannot be kept
      co_await asio::async_write(sock, asio::buffer(chunk.get(), static_cast<std::size_t>(n)),
                                 redirect_error(use_awaitable, ec));
      if (ec) co_return false;
      off += n;
    }
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) co_return false;  // the file shrank: the promised length cannot be kept
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    co_await sock.async_wait(tcp::socket::wait_write, redirect_error(use_awaitable, ec));
    if (ec) co_return false;
  }
  co_return true;
}

// Writes every buffer: at once when the socket takes it all (the usual case, with no trip
// through the event loop), else the rest asynchronously. more: further bytes follow at once
// (MSG_MORE), so that a header and the file range after it leave in full packets.
awaitable<bool> sendAll(tcp::socket& sock, const std::vector<asio::const_buffer>& buffers,
                        bool more) {
  beast::error_code ec;
  std::size_t total = asio::buffer_size(buffers);
  std::size_t sent = sock.send(buffers, more ? MSG_MORE : 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    sent = 0;
    ec = {};
  }
  if (ec) co_return false;
  if (sent == total) co_return true;
  beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers);
  rest.consume(sent);
  co_await asio::async_write(sock, rest, redirect_error(use_awaitable, ec));
  co_return !ec;
}

// Writes the head and then the body pieces in order: inline text gathered into as few writes
// as possible, file ranges sent from the page cache with sendfile (the text before each one
// flagged MSG_MORE, so that they share packets). File ranges that fit together in one chunk
// are copied into it and go out with the text in one write instead: for a small file one
// write costs less than a write and a sendfile. Returns false when the connection can no
// longer be used.
// gather is the caller's scratch vector, kept from one response to the next.
awaitable<bool> writeResponse(tcp::socket& sock, const std::string& head,
                              const std::vector<BodyPiece>* pieces,
                              std::vector<asio::const_buffer>& gather) {
  gather.clear();
  gather.push_back(asio::buffer(head));
  std::unique_ptr<char[]> chunk;  // holds the copied ranges until the write has taken them
  std::size_t chunkUsed = 0;
  if (pieces) {
    for (const BodyPiece& p : *pieces) {
      if (!p.file) {
        if (!p.text.empty()) gather.push_back(asio::buffer(p.text));
        continue;
      }
      if (p.length == 0) continue;
      if (p.length <= kChunk - chunkUsed) {
        if (!chunk) chunk = std::make_unique_for_overwrite<char[]>(kChunk);
        char* at = chunk.get() + chunkUsed;
        std::size_t n = static_cast<std::size_t>(p.length);
        if (!readRange(p.file->fd, p.offset, n, at)) co_return false;
        gather.push_back(asio::buffer(at, n));
        chunkUsed += n;
        continue;
      }
      if (!gather.empty() && !co_await sendAll(sock, gather, true)) co_return false;
      gather.clear();
      if (!co_await sendFileRange(sock, p.file->fd, p.offset, p.length)) co_return false;
    }
  }
  if (!gather.empty() && !co_await sendAll(sock, gather, false)) co_return false;
  co_return true;
}

// An answer of the engine itself (parse errors, limits): plain text, the connection then closes.
awaitable<void> writeError(tcp::socket& sock, int status, bool headRequest) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/plain; charset=utf-8"}};
  std::vector<BodyPiece> body(1);
  body[0].text = std::to_string(status) + " " +
                 std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
  Head h;
  h.status = status;
  h.headers = &headers;
  h.bodySize = body[0].text.size();
  h.headRequest = headRequest;
  h.keepAlive = false;
  std::string head;
  bool withBody = serializeHead(h, head);
  std::vector<asio::const_buffer> gather;
  co_await writeResponse(sock, head, withBody ? &body : nullptr, gather);
}

// Ends a connection without losing what was just written: the sending side is shut first, then
// input is read and dropped until the client closes (or sent too much), then the socket closes.
awaitable<void> closeGracefully(tcp::socket& sock, beast::flat_buffer& buffer) {
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    buffer.clear();
    buffer.shrink_to_fit();
    std::uint64_t dropped = 0;
    auto scratch = std::make_unique<char[]>(kChunk);
    while (dropped < kLingerLimit) {
      std::size_t n = co_await sock.async_read_some(asio::buffer(scratch.get(), kChunk),
                                                    redirect_error(use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
  }
  sock.close(ec);
}

// ---- One connection ----------------------------------------------------------------------

// Parses one request straight into the platform request the router reads: no intermediate
// Beast message, no limit on a single field's size but the header limit; the body is collected
// whole (the parser holds it to the body limit).
class RequestParser final : public http::basic_parser<true> {
 public:
  HttpRequest req;

  // input: the buffer the parser is fed from, to tell folded header lines.
  explicit RequestParser(const beast::flat_buffer& input) : input_(input) {}

 private:
  // Whether Beast joined obsolete folded lines into this value. It then hands either its own
  // copy, outside the input, or (the first line being empty) the text after the fold, with the
  // line break between the name and the value.
  bool folded(std::string_view name, std::string_view value) const {
    auto in = input_.data();
    const char* begin = static_cast<const char*>(in.data());
    const char* end = begin + in.size();
    const char* afterName = name.data() + name.size();
    std::less_equal<const char*> le;
    if (!le(begin, afterName) || !le(afterName, value.data()) ||
        !le(value.data() + value.size(), end))
      return true;
    return std::string_view(afterName, static_cast<std::size_t>(value.data() - afterName))
               .find_first_of("\r\n") != std::string_view::npos;
  }

  void on_request_impl(http::verb, std::string_view method, std::string_view target,
                       int version, beast::error_code&) override {
    req.method = std::string(method);
    req.target = std::string(target);
    req.version = version >= 11 ? 11 : 10;
  }
  void on_response_impl(int, std::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field f, std::string_view name, std::string_view value,
                     beast::error_code& ec) override {
    // A folded line is a request-smuggling shape: what a proxy in front reads as two headers
    // would be one here.
    if (folded(name, value)) {
      ec = http::error::bad_value;
      return;
    }
    if (f == http::field::host && !headerDone_) ++hosts_;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    req.headers.emplace_back(name, value);
  }
  void on_header_impl(beast::error_code& ec) override {
    headerDone_ = true;
    // HTTP/1.1 names exactly one host; a request without one, or with two, is refused.
    if (req.version >= 11 && hosts_ != 1) ec = http::error::bad_field;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code&) override {
    if (length && *length <= bodyLimit) req.body.reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(std::string_view body, beast::error_code&) override {
    req.body.append(body);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, std::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body,
                                 beast::error_code&) override {
    req.body.append(body);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  const beast::flat_buffer& input_;
  int hosts_ = 0;
  bool headerDone_ = false;  // later fields are trailers of a chunked body
};

// Whether a line in text ends in a bare LF.
bool bareLineFeed(std::string_view text) {
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    if (at == 0 || text[at - 1] != '\r') return true;
  return false;
}

// Reads the rest of a request, its body, as http::async_read does, and watches the framing lines
// of a chunked body that wait in the buffer: Beast takes only CRLF there and, given a bare LF or
// an endless line, would wait for more input for ever.
awaitable<void> readBody(tcp::socket& sock, beast::flat_buffer& buffer, RequestParser& parser,
                         beast::error_code& ec) {
  parser.eager(true);
  for (;;) {
    if (buffer.size() > 0) {
      std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more)
        ec = {};
      else if (ec || parser.is_done())
        co_return;
      if (parser.chunked()) {
        auto rest = buffer.data();
        std::string_view pending(static_cast<const char*>(rest.data()), rest.size());
        if (pending.size() > kHeaderLimit || bareLineFeed(pending)) {
          ec = http::error::bad_chunk;
          co_return;
        }
      }
    }
    std::size_t n = co_await sock.async_read_some(buffer.prepare(kChunk),
                                                  redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) ec = http::error::partial_message;
    if (ec) co_return;
    buffer.commit(n);
  }
}

// Which answer a failed read gets; 0: none, just close.
int errorStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream) return 0;
  if (ec.category() == beast::http::make_error_code(http::error::bad_method).category())
    return 400;  // every other parse error, partial messages included
  return 0;      // a socket error: the client has gone
}

// "address:port" of the peer, IPv4-mapped addresses as plain IPv4; empty when it is unknown.
std::string peerAddress(const tcp::socket& sock) {
  beast::error_code ec;
  tcp::endpoint peer = sock.remote_endpoint(ec);
  if (ec) return {};
  asio::ip::address a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  std::string port = std::to_string(peer.port());
  return a.is_v6() ? "[" + a.to_string() + "]:" + port : a.to_string() + ":" + port;
}

awaitable<void> serveConnection(tcp::socket sock) {
  beast::flat_buffer buffer;
  // Reused by every response of the connection: a few buffer pointers, no allocation after
  // the first response. The head text is not kept: an idle connection would hold it.
  std::vector<asio::const_buffer> gather;
  try {
    beast::error_code ec;
    sock.set_option(tcp::no_delay(true), ec);
    sock.native_non_blocking(true, ec);  // sendfile must not block the thread
    sock.non_blocking(true, ec);         // and neither must the first, synchronous send try
    const std::string remote = peerAddress(sock);
    for (;;) {
      std::optional<RequestParser> parser(std::in_place, buffer);
      parser->header_limit(kHeaderLimit);
      parser->body_limit(bodyLimit);
      co_await http::async_read_header(sock, buffer, *parser, redirect_error(use_awaitable, ec));
      if (ec) {
        int status = errorStatus(ec);
        if (status != 0) co_await writeError(sock, status, false);
        break;
      }
      bool head = parser->req.method == "HEAD";
      // A transfer coding other than a final "chunked" leaves the body length unknown; reading
      // on would let the client smuggle a second request past anyone in front of this server.
      if (!parser->req.Header("Transfer-Encoding").empty() && !parser->chunked()) {
        co_await writeError(sock, 400, head);
        break;
      }
      if (!parser->is_done()) {
        std::string_view expect = parser->req.Header("Expect");
        if (!expect.empty() && parser->req.version >= 11) {
          if (!EqualFold(expect, "100-continue")) {
            co_await writeError(sock, 417, head);
            break;
          }
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(sock, asio::buffer(kContinue.data(), kContinue.size()),
                                     redirect_error(use_awaitable, ec));
          if (ec) break;
        }
        co_await readBody(sock, buffer, *parser, ec);
        if (ec) {
          int status = errorStatus(ec);
          if (status != 0) co_await writeError(sock, status, head);
          break;
        }
      }
      bool keepAlive = parser->keep_alive();
      HttpRequest req = std::move(parser->req);
      req.remote = remote;
      parser.reset();  // an idle connection keeps nothing of the last request
      ResponseWriter w(&req);
      bool failed = false;
      try {
        Serve(req, w);
        w.Finish();
      } catch (...) {
        failed = true;
      }
      if (failed) {
        if (!w.headersFixed()) {
          co_await writeError(sock, 500, head);
          break;
        }
        keepAlive = false;  // the handler broke off; send what it wrote, then close
      }
      if (EqualFold(w.header("Connection"), "close")) keepAlive = false;

      Head h;
      h.status = w.status() != 0 ? w.status() : 200;
      h.headers = &w.headers();
      h.bodySize = w.bodySize();
      h.headRequest = head;
      h.keepAlive = keepAlive;
      h.http10 = req.version == 10;
      std::string headText;
      bool withBody = serializeHead(h, headText);
      if (!co_await writeResponse(sock, headText, withBody ? &w.body() : nullptr, gather)) {
        sock.close(ec);
        co_return;
      }
      if (!keepAlive) break;
      // A long request line or header grew the buffer; an idle connection should not keep it.
      if (buffer.size() == 0 && buffer.capacity() > 4096) buffer.shrink_to_fit();
    }
  } catch (...) {
    // Nothing escapes a connection: it ends, the others go on.
  }
  if (sock.is_open()) co_await closeGracefully(sock, buffer);
}

// ---- Listening ---------------------------------------------------------------------------

// Errors after which accepting can go on: resources that come back, connections that vanished.
bool transientAcceptError(const beast::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::vector<asio::io_context*> contexts,
                           std::string address) {
  beast::error_code ec;
  asio::steady_timer pause(acceptor.get_executor());
  std::size_t next = 0;
  for (;;) {
    asio::io_context& target = *contexts[next];
    tcp::socket sock = co_await acceptor.async_accept(target, redirect_error(use_awaitable, ec));
    if (ec) {
      if (!transientAcceptError(ec))
        utils::Fatal("Server error: " +
                     utils::SystemError("accept tcp", address, ec.value()).text());
      // Out of descriptors: the pending connection stays queued and the socket stays readable,
      // so wait a little instead of spinning until some connection closes.
      if (ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS ||
          ec.value() == ENOMEM) {
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(redirect_error(use_awaitable, ec));
      }
      continue;
    }
    next = (next + 1) % contexts.size();
    asio::co_spawn(target, serveConnection(std::move(sock)), asio::detached);
  }
}

// The CPUs this process may run on (taskset, cgroup limits), at least one.
unsigned allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// The port of ":" + text: decimal, 0 to 65535 (0: the kernel picks one).
std::optional<unsigned short> parsePort(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<unsigned short>(v);
}

// Opens, binds and listens on every local interface: IPv6 with IPv4 mapped, IPv4 alone where
// the host has no IPv6. An error text names the address and the system's reason.
utils::Error listenOn(tcp::acceptor& acceptor, unsigned short port, const std::string& address) {
  beast::error_code ec;
  for (tcp protocol : {tcp::v6(), tcp::v4()}) {
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(protocol, ec);
    if (!ec && protocol == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    // Restarts do not wait for old connections in TIME_WAIT; a live listener still conflicts.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(protocol, port), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return {};
    bool noIpv6 = ec.value() == EAFNOSUPPORT || ec.value() == EPROTONOSUPPORT ||
                  ec.value() == EADDRNOTAVAIL;
    if (protocol == tcp::v4() || !noIpv6) break;
  }
  return utils::SystemError("listen tcp", address, ec.value());
}

void runContext(asio::io_context& ctx) {
  try {
    ctx.run();
  } catch (const std::exception& e) {
    utils::Fatal(std::string("Server error: ") + e.what());
  }
}

}  // namespace

void StartServer() {
  const auto& args = utils::Args();
  std::string portText = args.size() > 1 ? args[1] : "";
  std::string address = ":" + portText;
  utils::Line("Server Running");

  // A client that vanishes mid-response must not end the process: sendfile has no MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<unsigned short> port = parsePort(portText);
  if (!port) utils::Fatal("Server error: listen tcp: address " + portText + ": invalid port");
  bodyLimit = utils::SettingCount("VARN_BODY_LIMIT", bodyLimit);

  unsigned threads = allowedCpus();
  std::size_t contextCount = kSharedContext ? 1 : threads;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::io_context*> targets;
  for (std::size_t i = 0; i < contextCount; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(kSharedContext ? static_cast<int>(threads) : 1));
    targets.push_back(contexts.back().get());
  }

  // An io_context opens its reactor's descriptors when its first socket is made. Made here, so
  // that a connection accepted while descriptors run out never meets that step (its failure
  // would be thrown where nothing may throw).
  try {
    for (auto& c : contexts) tcp::socket warm(*c);
  } catch (const std::exception& e) {
    utils::Fatal(std::string("Server error: ") + e.what());
  }

  tcp::acceptor acceptor(*contexts[0]);
  if (utils::Error err = listenOn(acceptor, *port, address)) utils::Fatal("Server error: " + err.text());

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& c : contexts) guards.push_back(asio::make_work_guard(*c));
  asio::co_spawn(*contexts[0], acceptLoop(acceptor, targets, address), asio::detached);

  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i)
    pool.emplace_back([&contexts, i] { runContext(*contexts[i % contexts.size()]); });
  runContext(*contexts[0]);
  for (auto& t : pool) t.join();
  utils::Fatal("Server error: the server stopped");
}

}  // namespace varn
