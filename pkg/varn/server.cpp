// The HTTP engine: the listening socket on a thread of its own, one event loop per thread, one
// coroutine per connection, a worker pool for blocking routes, and the limits that keep one client
// from holding what every client needs. This is the only file that includes Beast and Asio;
// everything else sees HttpRequest and ResponseWriter.
#include "varn/server.h"

// clang-format off
#include <utility>  // before asio/awaitable.hpp, which uses std::exchange without including it
// clang-format on

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "utils/args.h"
#include "utils/ascii.h"
#include "utils/console.h"
#include "utils/files.h"
#include "utils/settings.h"
#include "varn/head.h"
#include "varn/http.h"
#include "varn/httpdate.h"
#include "varn/mux.h"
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

// Unfinished request heads may hold this much memory across all connections; past it the largest
// holders are answered 431 and closed.
constexpr std::size_t kHeadMemoryLimit = std::size_t{256} << 20;
// A head's buffer is counted against that limit once it holds this much: smaller ones cost less
// than the lock.
constexpr std::size_t kHeadCountFloor = 64 << 10;
// An inline handler that runs longer than this gets a console line suggesting the Blocking mark.
constexpr std::int64_t kSlowHandlerMs = 100;
// A loop whose inline handler has run this long gets no new connections while others are free.
constexpr std::int64_t kStuckMs = 20;
// How long a connection the server has answered and half-closed may still drop input.
constexpr std::int64_t kLingerMs = 1000;
// Console lines about refused connections and missing descriptors come at most this often.
constexpr std::int64_t kReportEveryMs = 60'000;

// One io_context per thread, the acceptor handing connections out in turn: measured against one
// io_context run by every thread in bench/http (see bench/README.md). Each loop's connections
// are then touched by one thread only, which the sweep of time limits relies on.

// ---- Settings and shared state -----------------------------------------------------------

struct Settings {
  std::int64_t headerTimeoutMs = 0;  // 0: no limit, as for the others
  std::int64_t idleTimeoutMs = 0;
  std::int64_t writeTimeoutMs = 0;
  std::uint64_t maxConns = 0;
  std::int64_t stopGraceMs = 0;
  std::size_t workers = 1;
  bool accessLog = false;
};

// Set once by ListenAndServe before the first connection; only read afterwards.
Settings gSettings;

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The engine's clock in milliseconds, advanced by the acceptor thread every few milliseconds:
// time limits and handler durations read it without a clock call on the request path.
std::atomic<std::int64_t> gNowMs{0};
std::int64_t nowMs() { return gNowMs.load(std::memory_order_relaxed); }

std::atomic<std::uint64_t> gOpenConns{0};  // connections accepted and not yet closed
std::atomic<bool> gStopping{false};        // SIGTERM or SIGINT came: finish, then exit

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

}  // namespace

// ---- Building a response -----------------------------------------------------------------

// Written directly rather than through a Beast message: copying every field into Beast's
// container cost a fifth of the engine's own time per request.
namespace {

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void appendStatusLine(std::string& out, int status) {
  std::string_view reason = http::obsolete_reason(static_cast<http::status>(status));
  // clang-format off
  char code[] = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', static_cast<char>('0' + status / 100),
                 static_cast<char>('0' + status / 10 % 10), static_cast<char>('0' + status % 10), ' '};
  // clang-format on
  out.append(code, sizeof code);
  if (reason == "<unknown-status>") out += "Status " + std::to_string(status);
  else out += reason;
  out += "\r\n";
}

// What the handler's own headers held of those the engine adds or checks.
struct HandlerHeaders {
  bool date = false;
  bool nosniff = false;
  std::string_view length;  // the first Content-Length
};

// The handler's headers, but for those of the connection's framing, which the engine owns.
HandlerHeaders appendHandlerHeaders(std::string& out, const Head& h) {
  HandlerHeaders seen;
  if (!h.headers) return seen;
  for (const auto& [name, value] : *h.headers) {
    if (EqualFold(name, "Connection") || EqualFold(name, "Transfer-Encoding") ||
        EqualFold(name, "Keep-Alive"))
      continue;
    if (EqualFold(name, "Content-Length")) {
      if (seen.length.empty()) seen.length = value;
      continue;
    }
    if (EqualFold(name, "Date")) seen.date = true;
    if (EqualFold(name, "X-Content-Type-Options")) seen.nosniff = true;
    appendField(out, name, value);
  }
  return seen;
}

// HEAD announces the length the GET would have: the handler's own figure when it gave one (a
// static file answered without its bytes), else what it wrote.
void appendLength(std::string& out, const Head& h, std::string_view handlerLength) {
  if (h.headRequest && !handlerLength.empty() &&
      handlerLength.find_first_not_of("0123456789") == std::string_view::npos)
    appendField(out, "Content-Length", handlerLength);
  else appendField(out, "Content-Length", std::to_string(h.bodySize));
}

}  // namespace

bool serializeHead(const Head& h, std::string& out) {
  int status = h.status;
  if (status < 100 || status > 999) status = 500;
  out.reserve(256);
  appendStatusLine(out, status);
  HandlerHeaders seen = appendHandlerHeaders(out, h);
  if (!seen.date) appendField(out, "Date", dateNow());
  // Every answer, error pages and listings included: a browser must not read an unknown file
  // that starts with markup as HTML.
  if (!seen.nosniff) appendField(out, "X-Content-Type-Options", "nosniff");
  bool body = StatusHasBody(status);
  if (body) appendLength(out, h, seen.length);
  if (!h.keepAlive) appendField(out, "Connection", "close");
  else if (h.http10) appendField(out, "Connection", "keep-alive");
  out += "\r\n";
  return body && !h.headRequest;
}

namespace {

// ---- Connections and loops -----------------------------------------------------------------

struct Loop;

// What the sweep of a loop sees of one of its connections. It lives in the connection's
// coroutine frame; all but the head-memory fields are touched by the loop's thread alone.
struct Conn {
  enum Phase : std::uint8_t {
    reading,  // waiting for a request head (idle between requests, or the head under way)
    busy,     // a body, a handler: no time limit
    writing,  // sending a response
    closing,  // answered and half-closed, dropping what the client still sends
  };

  Conn(Loop& l, tcp::socket& s, beast::flat_buffer& b);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Loop& loop;
  tcp::socket& sock;
  beast::flat_buffer& buffer;
  Phase phase = reading;
  bool headStarted = false;  // reading: a byte of the next head has come
  std::int64_t since = 0;    // reading: wait or head start; writing: last progress; closing: start
  int verdict = 0;           // set by the sweep as it cancels the wait: 408/431 to answer, -1 close

  // Head memory, guarded by the heads' mutex; registered only by the owner.
  bool registered = false;
  std::size_t held = 0;
  std::atomic<bool> evict{false};  // chosen as one of the largest holders: answer 431

  Conn* prev = nullptr;
  Conn* next = nullptr;
};

struct Loop {
  explicit Loop(const Router& r) : router(r) {}
  asio::io_context ctx{1};
  const Router& router;   // what answers every request of the server
  Conn* conns = nullptr;  // this loop's connections, for the sweep
  // nowMs() + 1 while an inline handler runs, else 0: the acceptor skips a loop stuck in one.
  alignas(64) std::atomic<std::int64_t> handlerSince{0};
  // While stopping: whether a sweep has run since, and the requests in flight it saw.
  std::atomic<bool> swept{false};
  std::atomic<std::size_t> inFlight{0};
};

Conn::Conn(Loop& l, tcp::socket& s, beast::flat_buffer& b) : loop(l), sock(s), buffer(b) {
  next = loop.conns;
  if (next) next->prev = this;
  loop.conns = this;
  since = nowMs();
}

void releaseHead(Conn& c);

Conn::~Conn() {
  releaseHead(*this);
  if (prev) prev->next = next;
  else loop.conns = next;
  if (next) next->prev = prev;
  gOpenConns.fetch_sub(1, std::memory_order_relaxed);
}

// ---- Memory of unfinished heads ----------------------------------------------------------

struct HeadMemory {
  std::mutex mutex;
  std::size_t total = 0;
  std::unordered_set<Conn*> holders;
};

HeadMemory& heads() {
  static HeadMemory h;
  return h;
}

// Records that c's unfinished head holds bytes. Past the limit, the largest holders (c perhaps)
// are marked to be answered 431, down to 7/8 of the limit so that the next read does not choose
// again at once.
void holdHead(Conn& c, std::size_t bytes) {
  HeadMemory& h = heads();
  std::lock_guard lock(h.mutex);
  if (c.evict.load(std::memory_order_relaxed)) return;
  h.total = h.total - c.held + bytes;
  c.held = bytes;
  if (!c.registered) {
    h.holders.insert(&c);
    c.registered = true;
  }
  if (h.total <= kHeadMemoryLimit) return;
  std::vector<Conn*> order(h.holders.begin(), h.holders.end());
  std::sort(order.begin(), order.end(), [](Conn* a, Conn* b) { return a->held > b->held; });
  for (Conn* o : order) {
    if (h.total <= kHeadMemoryLimit / 8 * 7 || o->held == 0) break;
    h.total -= o->held;
    o->held = 0;
    o->evict.store(true, std::memory_order_relaxed);
  }
}

void releaseHead(Conn& c) {
  if (!c.registered) return;
  HeadMemory& h = heads();
  std::lock_guard lock(h.mutex);
  h.total -= c.held;
  c.held = 0;
  h.holders.erase(&c);
  c.registered = false;
}

// ---- The sweep of time limits ----------------------------------------------------------------

// Why the sweep ends c's wait: an answer status, -1 to close, 0 to let it wait on.
int verdictFor(const Conn& c, const Settings& s, std::int64_t now, bool stopping) {
  switch (c.phase) {
    case Conn::reading:
      if (c.evict.load(std::memory_order_relaxed)) return 431;
      if (stopping) return -1;  // no request in flight: an idle or unfinished one closes at once
      if (c.headStarted) return s.headerTimeoutMs && now - c.since >= s.headerTimeoutMs ? 408 : 0;
      return s.idleTimeoutMs && now - c.since >= s.idleTimeoutMs ? -1 : 0;
    case Conn::busy: return 0;
    case Conn::writing: return s.writeTimeoutMs && now - c.since >= s.writeTimeoutMs ? -1 : 0;
    case Conn::closing: return stopping || now - c.since >= kLingerMs ? -1 : 0;
  }
  return 0;
}

// Ends the waits that ran out: the sweep tells the connection why (verdict) and cancels its
// socket's wait, and the connection answers or closes when it wakes.
void sweep(Loop& loop) {
  std::int64_t now = nowMs();
  bool stopping = gStopping.load(std::memory_order_relaxed);
  std::size_t inFlight = 0;
  for (Conn* c = loop.conns; c; c = c->next) {
    if (c->phase == Conn::busy || c->phase == Conn::writing) ++inFlight;
    int verdict = verdictFor(*c, gSettings, now, stopping);
    if (verdict != 0 && c->verdict == 0) {
      c->verdict = verdict;
      beast::error_code ec;
      c->sock.cancel(ec);
    }
  }
  if (stopping) {
    loop.inFlight.store(inFlight);
    loop.swept.store(true);
  }
}

awaitable<void> sweepLoop(Loop& loop, std::int64_t everyMs) {
  asio::steady_timer timer(loop.ctx);
  beast::error_code ec;
  for (;;) {
    timer.expires_after(std::chrono::milliseconds(gStopping.load() ? 20 : everyMs));
    co_await timer.async_wait(redirect_error(use_awaitable, ec));
    sweep(loop);
  }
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

// Waits until the socket takes more; false when the connection is to end (an error, or the
// sweep found no progress for the write timeout).
awaitable<bool> waitWritable(Conn& c) {
  beast::error_code ec;
  co_await c.sock.async_wait(tcp::socket::wait_write, redirect_error(use_awaitable, ec));
  co_return !ec && c.verdict == 0;
}

// Writes every buffer: at once when the socket takes it all (the usual case, with no trip
// through the event loop), else the rest as the socket drains, each byte taken counting as
// progress. more: further bytes follow at once (MSG_MORE), so that a header and the file range
// after it leave in full packets.
template <typename Buffers>
awaitable<bool> sendAll(Conn& c, const Buffers& buffers, bool more) {
  beast::buffers_suffix<Buffers> rest(buffers);
  int flags = more ? MSG_MORE : 0;
  for (;;) {
    beast::error_code ec;
    std::size_t sent = c.sock.send(rest, flags, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      sent = 0;
      ec = {};
    }
    if (ec) co_return false;
    rest.consume(sent);
    if (asio::buffer_size(rest) == 0) co_return true;
    if (sent > 0) c.since = nowMs();
    if (!co_await waitWritable(c)) co_return false;
  }
}

// The fallback for a file that sendfile cannot serve: n bytes of fd at off read into chunk and
// written; off then after them. False when the file shrank or the connection failed.
awaitable<bool> sendCopy(Conn& c, int fd, off_t& off, std::size_t n, char* chunk) {
  if (!readRange(fd, static_cast<std::uint64_t>(off), n, chunk))
    co_return false;  // the file shrank: the promised length cannot be kept
  if (!co_await sendAll(c, asio::buffer(chunk, n), false)) co_return false;
  off += static_cast<off_t>(n);
  co_return true;
}

enum class Stalled { retry, wait, fail };

// What to do after sendfile moved nothing (n <= 0, errno telling why).
Stalled stalled(ssize_t n) {
  if (n == 0) return Stalled::fail;  // the file shrank: the promised length cannot be kept
  if (errno == EINTR) return Stalled::retry;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Stalled::wait;
  return Stalled::fail;
}

// Streams length bytes of fd from offset with sendfile, waiting whenever the socket is full.
awaitable<bool> sendFileRange(Conn& c, int fd, std::uint64_t offset, std::uint64_t length) {
  off_t off = static_cast<off_t>(offset);
  std::unique_ptr<char[]> chunk;  // only when sendfile cannot serve this file
  while (length > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20));
    ssize_t n = -1;
    if (chunk) {
      n = static_cast<ssize_t>(std::min(want, kChunk));
      if (!co_await sendCopy(c, fd, off, static_cast<std::size_t>(n), chunk.get())) co_return false;
    } else {
      n = ::sendfile(c.sock.native_handle(), fd, &off, want);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        chunk = std::make_unique<char[]>(kChunk);
        continue;
      }
    }
    if (n > 0) {
      length -= static_cast<std::uint64_t>(n);
      c.since = nowMs();
      continue;
    }
    Stalled next = stalled(n);
    if (next == Stalled::fail) co_return false;
    if (next == Stalled::wait && !co_await waitWritable(c)) co_return false;
  }
  co_return true;
}

// Writes the head and then the body pieces in order: inline text gathered into as few writes
// as possible, file ranges sent from the page cache with sendfile (the text before each one
// flagged MSG_MORE, so that they share packets). File ranges that fit together in one chunk
// are copied into it and go out with the text in one write instead: for a small file one
// write costs less than a write and a sendfile. Returns false when the connection can no
// longer be used.
// gather is the caller's scratch vector, kept from one response to the next.
// The chunk that small file ranges are copied into, made on first use.
struct Chunk {
  std::unique_ptr<char[]> data;
  std::size_t used = 0;
};

enum class Gathered { added, tooLarge, fileShrank };

// Adds piece p to gather: text as it is, a file range copied into chunk when it fits there.
// tooLarge: a file range that must go out with sendfile.
Gathered gatherPiece(const BodyPiece& p, Chunk& chunk, std::vector<asio::const_buffer>& gather) {
  if (!p.file) {
    if (!p.text.empty()) gather.push_back(asio::buffer(p.text));
    return Gathered::added;
  }
  if (p.length == 0) return Gathered::added;
  if (p.length > kChunk - chunk.used) return Gathered::tooLarge;
  if (!chunk.data) chunk.data = std::make_unique_for_overwrite<char[]>(kChunk);
  char* at = chunk.data.get() + chunk.used;
  std::size_t n = static_cast<std::size_t>(p.length);
  if (!readRange(p.file->fd, p.offset, n, at)) return Gathered::fileShrank;
  gather.push_back(asio::buffer(at, n));
  chunk.used += n;
  return Gathered::added;
}

awaitable<bool> writeResponse(Conn& c, const std::string& head,
                              const std::vector<BodyPiece>* pieces,
                              std::vector<asio::const_buffer>& gather) {
  c.phase = Conn::writing;
  c.since = nowMs();
  gather.clear();
  gather.push_back(asio::buffer(head));
  Chunk chunk;  // holds the copied ranges until the write has taken them
  if (pieces) {
    for (const BodyPiece& p : *pieces) {
      Gathered g = gatherPiece(p, chunk, gather);
      if (g == Gathered::fileShrank) co_return false;
      if (g == Gathered::added) continue;
      if (!gather.empty() && !co_await sendAll(c, gather, true)) co_return false;
      gather.clear();
      if (!co_await sendFileRange(c, p.file->fd, p.offset, p.length)) co_return false;
    }
  }
  if (!gather.empty() && !co_await sendAll(c, gather, false)) co_return false;
  co_return true;
}

// An answer of the engine itself (parse errors, limits): plain text, the connection then closes.
std::string errorResponse(int status, bool headRequest) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/plain; charset=utf-8"}};
  std::string body = std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
  Head h;
  h.status = status;
  h.headers = &headers;
  h.bodySize = body.size();
  h.headRequest = headRequest;
  h.keepAlive = false;
  std::string text;
  if (serializeHead(h, text)) text += body;
  return text;
}

awaitable<void> writeError(Conn& c, int status, bool headRequest) {
  std::string text = errorResponse(status, headRequest);
  c.phase = Conn::writing;
  c.since = nowMs();
  co_await sendAll(c, asio::buffer(text), false);
}

// Ends a connection without losing what was just written: the sending side is shut first, then
// input is read and dropped until the client closes, sent too much, or the linger time passed;
// then the socket closes.
awaitable<void> closeGracefully(Conn& c) {
  beast::error_code ec;
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    c.buffer.clear();
    c.buffer.shrink_to_fit();
    c.phase = Conn::closing;
    c.since = nowMs();
    std::uint64_t dropped = 0;
    auto scratch = std::make_unique<char[]>(kChunk);
    while (dropped < kLingerLimit && c.verdict == 0) {
      std::size_t n = co_await c.sock.async_read_some(asio::buffer(scratch.get(), kChunk),
                                                      redirect_error(use_awaitable, ec));
      if (ec) break;
      dropped += n;
    }
  }
  c.sock.close(ec);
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

  void on_request_impl(http::verb, std::string_view method, std::string_view target, int version,
                       beast::error_code&) override {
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
    req.headers.emplace_back(name, utils::TrimOws(value));
  }
  void on_header_impl(beast::error_code& ec) override {
    headerDone_ = true;
    // HTTP/1.1 names exactly one host; a request without one, or with two, is refused.
    if (req.version >= 11 && hosts_ != 1) ec = http::error::bad_field;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         beast::error_code&) override {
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
      if (ec == http::error::need_more) ec = {};
      else if (ec || parser.is_done()) co_return;
      if (parser.chunked()) {
        auto rest = buffer.data();
        std::string_view pending(static_cast<const char*>(rest.data()), rest.size());
        if (pending.size() > kHeaderLimit || bareLineFeed(pending)) {
          ec = http::error::bad_chunk;
          co_return;
        }
      }
    }
    std::size_t n =
        co_await sock.async_read_some(buffer.prepare(kChunk), redirect_error(use_awaitable, ec));
    if (ec == asio::error::eof) ec = http::error::partial_message;
    if (ec) co_return;
    buffer.commit(n);
  }
}

// Which answer a failed read gets; -1: none, just close.
int errorStatus(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  if (ec == http::error::end_of_stream) return -1;
  if (ec.category() == beast::http::make_error_code(http::error::bad_method).category())
    return 400;  // every other parse error, partial messages included
  return -1;     // a socket error: the client has gone
}

// Reads one request head into parser, as Beast's own reader does, but watched: the time from
// its first byte (the header timeout), the time before it (the idle timeout), and the memory
// it holds. 0 when the head is complete; else the status to answer before closing, -1 for none.
// What readHead's steps return to mean "read more"; every other value is readHead's answer.
constexpr int kReadMore = 1;

// Parses what the buffer holds: 0 once the head is whole, an error status, or kReadMore.
// A head that outgrows the floor counts against the head-memory limit.
int parseBuffered(Conn& c, RequestParser& parser) {
  beast::flat_buffer& buffer = c.buffer;
  beast::error_code ec;
  std::size_t used = parser.put(buffer.data(), ec);
  buffer.consume(used);
  if (!ec && parser.is_header_done()) return 0;
  if (ec && ec != http::error::need_more) return errorStatus(ec);
  if (buffer.capacity() >= kHeadCountFloor) {
    holdHead(c, buffer.capacity());
    if (c.evict.load(std::memory_order_relaxed)) return 431;
  }
  return kReadMore;
}

// Takes the n bytes of a read that ended with ec: kReadMore, or the answer when the sweep gave
// a verdict, the client closed or the socket failed.
int takeRead(Conn& c, RequestParser& parser, beast::error_code ec, std::size_t n) {
  if (c.verdict != 0) {
    // Answered and closed as any other bad head: the linger that follows is a fresh wait.
    int verdict = c.verdict;
    c.verdict = 0;
    return verdict;
  }
  if (ec == asio::error::eof) {
    if (!parser.got_some()) return -1;
    parser.put_eof(ec);
    return errorStatus(ec);
  }
  if (ec) return -1;
  c.buffer.commit(n);
  if (!c.headStarted) {
    c.headStarted = true;
    c.since = nowMs();
  }
  return kReadMore;
}

awaitable<int> readHead(Conn& c, RequestParser& parser) {
  beast::flat_buffer& buffer = c.buffer;
  c.phase = Conn::reading;
  c.headStarted = buffer.size() > 0;
  c.since = nowMs();
  for (;;) {
    if (buffer.size() > 0) {
      int status = parseBuffered(c, parser);
      if (status != kReadMore) co_return status;
    }
    beast::error_code ec;
    std::size_t n = co_await c.sock.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)),
                                                    redirect_error(use_awaitable, ec));
    int status = takeRead(c, parser, ec, n);
    if (status != kReadMore) co_return status;
  }
}

// ---- Handlers ------------------------------------------------------------------------------

// The threads that run the handlers of routes marked Blocking; started with the first such
// request, so that an application without them has none.
class WorkerPool {
 public:
  void submit(std::packaged_task<void()> job) {
    std::call_once(started_, [this] {
      for (std::size_t i = 0; i < gSettings.workers; ++i) std::thread([this] { run(); }).detach();
    });
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
};

WorkerPool& workers() {
  static WorkerPool pool;
  return pool;
}

// Runs fn on the worker pool; the coroutine resumes on its own loop once fn has returned.
template <typename Fn>
awaitable<void> onWorkers(Fn& fn) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&fn](auto handler) {
        workers().submit(std::packaged_task<void()>([&fn, handler = std::move(handler)]() mutable {
          fn();
          asio::post(std::move(handler));
        }));
      },
      use_awaitable);
}

// An unmarked route whose handler held its loop too long: one line per route per minute.
void reportSlowHandler(const Router& router, const HttpRequest& req, std::int64_t tookMs) {
  static std::mutex mutex;
  static std::map<std::string, std::int64_t> lastReport;
  std::string pattern = router.PatternOf(req);
  std::int64_t now = nowMs();
  {
    std::lock_guard lock(mutex);
    auto [at, fresh] = lastReport.try_emplace(pattern, now);
    if (!fresh && now - at->second < kReportEveryMs) return;
    at->second = now;
  }
  utils::Line("Server: the handler of route \"" + pattern + "\" held an event loop for " +
              std::to_string(tookMs) +
              " ms; mark the route varn::Blocking to run it on the worker pool");
}

// Runs the router inline on this loop, the handler's time watched. False when the route is
// marked Blocking and nothing ran; failed: the handler threw.
bool serveOnLoop(Loop& loop, HttpRequest& req, ResponseWriter& w, bool& failed) {
  std::int64_t start = nowMs();
  loop.handlerSince.store(start + 1, std::memory_order_relaxed);
  bool answered = true;
  try {
    answered = loop.router.ServeInline(req, w);
    if (answered) w.Finish();
  } catch (...) { failed = true; }
  loop.handlerSince.store(0, std::memory_order_relaxed);
  std::int64_t took = nowMs() - start;
  if (answered && took > kSlowHandlerMs) reportSlowHandler(loop.router, req, took);
  return answered;
}

// ---- Access log ----------------------------------------------------------------------------

// "YYYY/MM/DD hh:mm:ss" in local time, formatted once per second per thread.
const std::string& localStampNow() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    text = stamp;
    cachedSecond = now;
  }
  return text;
}

// When a request began, for the access log; the clock is not read when the log is off.
std::chrono::steady_clock::time_point accessLogStart() {
  if (!gSettings.accessLog) return {};
  return std::chrono::steady_clock::now();
}

// One line per request when the access log is on: time, peer, method, target, status, body
// bytes, microseconds taken.
void logAccess(const std::string& remote, const HttpRequest& req, int status, std::uint64_t bytes,
               std::chrono::steady_clock::time_point start) {
  if (!gSettings.accessLog) return;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  utils::Line(localStampNow() + " " + (remote.empty() ? "-" : remote) + " " + req.method + " " +
              req.target + " " + std::to_string(status) + " " + std::to_string(bytes) + " " +
              std::to_string(us));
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

// What the head alone calls for before a body is read: 400 for a transfer coding other than a
// final "chunked" (the body length is unknown: reading on would let the client smuggle a second
// request past anyone in front of this server), 417 for an expectation other than
// 100-continue, 100 when the client waits for a 100 Continue to send the body, else 0.
int checkHead(RequestParser& parser) {
  if (!parser.req.Header("Transfer-Encoding").empty() && !parser.chunked()) return 400;
  if (parser.is_done()) return 0;
  std::string_view expect = parser.req.Header("Expect");
  if (expect.empty() || parser.req.version < 11) return 0;
  return EqualFold(expect, "100-continue") ? 100 : 417;
}

// Reads the body, after a 100 Continue when the client waits for one: 0, an error status to
// answer, or -1 to close.
awaitable<int> readRequestBody(Conn& c, RequestParser& parser, bool sendContinue) {
  beast::error_code ec;
  if (sendContinue) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(c.sock, asio::buffer(kContinue.data(), kContinue.size()),
                               redirect_error(use_awaitable, ec));
    if (ec) co_return -1;
  }
  co_await readBody(c.sock, c.buffer, parser, ec);
  co_return ec ? errorStatus(ec) : 0;
}

// The handler of a route marked Blocking, run on the worker pool.
awaitable<void> serveOnWorkers(Loop& loop, HttpRequest& req, ResponseWriter& w, bool& failed) {
  auto run = [&] {
    try {
      loop.router.Serve(req, w);
      w.Finish();
    } catch (...) { failed = true; }
  };
  co_await onWorkers(run);
}

// Whether the connection serves another request after this one: not when the client or the
// handler asked to close, the handler broke off (what it wrote is sent, then the connection
// closes), or the server is stopping.
bool keepsAlive(bool clientKeepAlive, bool failed, const ResponseWriter& w) {
  if (failed) return false;
  if (EqualFold(w.header("Connection"), "close")) return false;
  return clientKeepAlive && !gStopping.load(std::memory_order_relaxed);
}

Head responseHead(const ResponseWriter& w, const HttpRequest& req, bool headRequest,
                  bool keepAlive) {
  Head h;
  h.status = w.status() != 0 ? w.status() : 200;
  h.headers = &w.headers();
  h.bodySize = w.bodySize();
  h.headRequest = headRequest;
  h.keepAlive = keepAlive;
  h.http10 = req.version == 10;
  return h;
}

void prepareSocket(tcp::socket& sock) {
  beast::error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  sock.native_non_blocking(true, ec);  // sendfile must not block the thread
  sock.non_blocking(true, ec);         // and neither must the first, synchronous send try
}

// Answers status when it is one (> 0); -1 and 0 send nothing.
awaitable<void> answerFault(Conn& c, int status, bool headRequest) {
  if (status > 0) co_await writeError(c, status, headRequest);
}

// After checkHead: whether a body is to be read (status 100, or a message not yet complete).
bool needsBody(int status, const RequestParser& parser) {
  return status == 100 || (status == 0 && !parser.is_done());
}

// A long request line or header grew the buffer; an idle connection should not keep it.
void trimIdleBuffer(beast::flat_buffer& buffer) {
  if (buffer.size() == 0 && buffer.capacity() > 4096) buffer.shrink_to_fit();
}

// One request after another: head, body, handler, response, until either side ends it.
awaitable<void> serveRequests(Loop& loop, Conn& c, const std::string& remote) {
  // Reused by every response of the connection: a few buffer pointers, no allocation after
  // the first response. The head text is not kept: an idle connection would hold it.
  std::vector<asio::const_buffer> gather;
  for (;;) {
    if (gStopping.load(std::memory_order_relaxed) && c.buffer.size() == 0) co_return;
    std::optional<RequestParser> parser(std::in_place, c.buffer);
    parser->header_limit(kHeaderLimit);
    parser->body_limit(bodyLimit);
    int status = co_await readHead(c, *parser);
    releaseHead(c);
    if (status != 0) co_return co_await answerFault(c, status, false);
    c.phase = Conn::busy;
    std::chrono::steady_clock::time_point started = accessLogStart();
    bool head = parser->req.method == "HEAD";
    status = checkHead(*parser);
    if (needsBody(status, *parser)) status = co_await readRequestBody(c, *parser, status == 100);
    if (status != 0) co_return co_await answerFault(c, status, head);
    bool clientKeepAlive = parser->keep_alive();
    HttpRequest req = std::move(parser->req);
    req.remote = remote;
    parser.reset();  // an idle connection keeps nothing of the last request
    ResponseWriter w(&req);
    bool failed = false;
    if (!serveOnLoop(loop, req, w, failed)) co_await serveOnWorkers(loop, req, w, failed);
    if (failed && !w.headersFixed()) co_return co_await writeError(c, 500, head);
    bool keepAlive = keepsAlive(clientKeepAlive, failed, w);
    Head h = responseHead(w, req, head, keepAlive);
    std::string headText;
    const std::vector<BodyPiece>* body = serializeHead(h, headText) ? &w.body() : nullptr;
    bool sent = co_await writeResponse(c, headText, body, gather);
    logAccess(remote, req, h.status, body ? h.bodySize : 0, started);
    if (!sent) {
      beast::error_code ec;
      c.sock.close(ec);
      co_return;
    }
    if (!keepAlive) co_return;
    trimIdleBuffer(c.buffer);
  }
}

awaitable<void> serveConnection(Loop& loop, tcp::socket sock) {
  beast::flat_buffer buffer;
  Conn c(loop, sock, buffer);
  try {
    prepareSocket(sock);
    co_await serveRequests(loop, c, peerAddress(sock));
  } catch (...) {
    // Nothing escapes a connection: it ends, the others go on.
  }
  if (sock.is_open()) co_await closeGracefully(c);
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
    case ECONNRESET: return true;
    default: return false;
  }
}

// The next loop in turn that is not stuck in a handler; when every one is, the next in turn.
Loop& pickLoop(const std::vector<std::unique_ptr<Loop>>& loops, std::size_t& next) {
  std::int64_t now = nowMs();
  for (std::size_t tries = 0; tries < loops.size(); ++tries) {
    Loop& l = *loops[next];
    next = (next + 1) % loops.size();
    std::int64_t since = l.handlerSince.load(std::memory_order_relaxed);
    if (since == 0 || now - (since - 1) < kStuckMs) return l;
  }
  Loop& l = *loops[next];
  next = (next + 1) % loops.size();
  return l;
}

// A connection past VARN_MAX_CONNS: 503 and close, from the acceptor thread, never waiting.
void refuse(tcp::socket& sock) {
  beast::error_code ec;
  sock.non_blocking(true, ec);
  char scratch[4096];
  // What the client already sent is dropped, so that closing does not reset the answer away.
  while (sock.receive(asio::buffer(scratch), 0, ec) > 0) {}
  static const std::string kAnswer = errorResponse(503, false);
  sock.send(asio::buffer(kAnswer), 0, ec);
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
}

// Accepts on its own thread, so that no handler delays it; every connection ready is taken
// at once and given to a loop that is free.
// When the accept loop last reported each kind of trouble, and the refusals since.
struct AcceptReports {
  std::int64_t refusedAt = -kReportEveryMs, descriptorsAt = -kReportEveryMs;
  std::uint64_t refused = 0;
};

// True at most once every kReportEveryMs for one kind of report (lastAt: when it was last due).
bool dueReport(std::int64_t& lastAt) {
  if (nowMs() - lastAt < kReportEveryMs) return false;
  lastAt = nowMs();
  return true;
}

// After a failed accept: fatal unless the error is transient. True when out of descriptors
// (reported at most once a minute): the pending connection stays queued and the socket stays
// readable, so the caller waits a little instead of spinning until some connection closes.
bool acceptFailed(const beast::error_code& ec, const std::string& address, AcceptReports& reports) {
  if (!transientAcceptError(ec))
    utils::Fatal("Server error: " + utils::SystemError("accept tcp", address, ec.value()).text());
  int e = ec.value();
  if (e != EMFILE && e != ENFILE && e != ENOBUFS && e != ENOMEM) return false;
  if (dueReport(reports.descriptorsAt))
    utils::Line("Server: cannot accept connections: " +
                utils::SystemError("accept tcp", address, e).text() + " (" +
                std::to_string(gOpenConns.load()) + " open); new connections wait in the queue");
  return true;
}

// At the connection limit: sock is answered 503 and closed, the refusal counted and reported at
// most once a minute. False when under the limit.
bool refuseOverLimit(tcp::socket& sock, AcceptReports& reports) {
  if (!gSettings.maxConns || gOpenConns.load(std::memory_order_relaxed) < gSettings.maxConns)
    return false;
  refuse(sock);
  ++reports.refused;
  if (dueReport(reports.refusedAt)) {
    utils::Line("Server: " + std::to_string(reports.refused) +
                " connection(s) refused with 503: VARN_MAX_CONNS=" +
                std::to_string(gSettings.maxConns) + " connections are open");
    reports.refused = 0;
  }
  return true;
}

awaitable<void> acceptLoop(tcp::acceptor& acceptor, const std::vector<std::unique_ptr<Loop>>& loops,
                           std::string address) {
  beast::error_code ec;
  asio::steady_timer pause(acceptor.get_executor());
  std::size_t next = 0;
  AcceptReports reports;
  acceptor.non_blocking(true, ec);
  for (;;) {
    co_await acceptor.async_wait(tcp::acceptor::wait_read, redirect_error(use_awaitable, ec));
    if (gStopping.load()) co_return;
    for (;;) {
      Loop& target = pickLoop(loops, next);
      tcp::socket sock = acceptor.accept(target.ctx, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec && acceptFailed(ec, address, reports)) {
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(redirect_error(use_awaitable, ec));
        break;
      }
      if (ec || refuseOverLimit(sock, reports)) continue;
      gOpenConns.fetch_add(1, std::memory_order_relaxed);
      asio::co_spawn(target.ctx, serveConnection(target, std::move(sock)), asio::detached);
    }
  }
}

// Advances the engine's clock.
awaitable<void> tick(asio::io_context& ctx) {
  asio::steady_timer timer(ctx);
  beast::error_code ec;
  for (;;) {
    gNowMs.store(steadyMs(), std::memory_order_relaxed);
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(redirect_error(use_awaitable, ec));
  }
}

// SIGTERM or SIGINT: stop accepting, close what is idle, let the requests in flight finish
// (their connections close after the response), then exit 0; 1 when some still ran after
// VARN_STOP_GRACE.
awaitable<void> stopOnSignal(asio::signal_set& signals, tcp::acceptor& acceptor,
                             const std::vector<std::unique_ptr<Loop>>& loops) {
  beast::error_code ec;
  co_await signals.async_wait(redirect_error(use_awaitable, ec));
  if (ec) co_return;
  gStopping.store(true);
  acceptor.close(ec);
  for (const auto& l : loops) asio::post(l->ctx, [&loop = *l] { sweep(loop); });
  std::int64_t deadline = nowMs() + gSettings.stopGraceMs;
  asio::steady_timer timer(acceptor.get_executor());
  for (;;) {
    bool done = true;
    for (const auto& l : loops)
      if (!l->swept.load() || l->inFlight.load() != 0) done = false;
    if (done || nowMs() >= deadline) {
      if (!done)
        utils::Line("Server: requests still running " +
                    std::to_string(gSettings.stopGraceMs / 1000) +
                    " s after the stop signal (VARN_STOP_GRACE); exiting");
      // The loops and workers are left running: a handler still at work is not waited for.
      utils::FlushConsole(std::chrono::milliseconds(1000));
      std::_Exit(done ? 0 : 1);
    }
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(redirect_error(use_awaitable, ec));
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

std::uint64_t openDescriptors() {
  std::uint64_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n > 2 ? n - 2 : 64;  // "." and ".."; a guess when /proc is missing
}

// The default connection limit: the descriptors left, after those open now, those the loops and
// the listener will open (three for each reactor) and a reserve for files (each loop's cache of
// open static files, templates, images, the log), with the soft descriptor limit first raised to
// the hard one. 0 (none) when descriptors are unlimited.
std::uint64_t defaultMaxConns(unsigned threads) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur < rl.rlim_max) {
    rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  if (rl.rlim_cur == RLIM_INFINITY) return 0;
  std::uint64_t limit = rl.rlim_cur;
  std::uint64_t reserve = std::min<std::uint64_t>(64 + 16 * std::uint64_t{threads}, limit / 4);
  std::uint64_t used = openDescriptors() + 3 * (std::uint64_t{threads} + 1) + 1 + reserve;
  return limit > used ? limit - used : 1;
}

void readSettings(unsigned threads) {
  constexpr std::uint64_t kDay = 86400;
  gSettings.headerTimeoutMs =
      static_cast<std::int64_t>(utils::SettingCount("VARN_HEADER_TIMEOUT", 60, 0, kDay)) * 1000;
  gSettings.idleTimeoutMs =
      static_cast<std::int64_t>(utils::SettingCount("VARN_IDLE_TIMEOUT", 120, 0, kDay)) * 1000;
  gSettings.writeTimeoutMs =
      static_cast<std::int64_t>(utils::SettingCount("VARN_WRITE_TIMEOUT", 60, 0, kDay)) * 1000;
  gSettings.stopGraceMs =
      static_cast<std::int64_t>(utils::SettingCount("VARN_STOP_GRACE", 10, 0, kDay)) * 1000;
  gSettings.workers = utils::SettingCount("VARN_WORKERS", 64, 1, 10000);
  gSettings.accessLog = utils::SettingFlag("VARN_ACCESS_LOG");
  gSettings.maxConns = utils::SettingCount("VARN_MAX_CONNS", defaultMaxConns(threads));
}

// The sweep's period: a tenth of the shortest time limit, within 10 to 250 ms.
std::int64_t sweepEveryMs() {
  std::int64_t shortest = kLingerMs;
  for (std::int64_t t :
       {gSettings.headerTimeoutMs, gSettings.idleTimeoutMs, gSettings.writeTimeoutMs})
    if (t > 0) shortest = std::min(shortest, t);
  return std::clamp<std::int64_t>(shortest / 10, 10, 250);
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
    bool noIpv6 =
        ec.value() == EAFNOSUPPORT || ec.value() == EPROTONOSUPPORT || ec.value() == EADDRNOTAVAIL;
    if (protocol == tcp::v4() || !noIpv6) break;
  }
  return utils::SystemError("listen tcp", address, ec.value());
}

void runContext(asio::io_context& ctx) {
  try {
    ctx.run();
  } catch (const std::exception& e) { utils::Fatal(std::string("Server error: ") + e.what()); }
}

}  // namespace

void StartServer() {
  const auto& args = utils::Args();
  ListenAndServe(args.size() > 1 ? args[1] : "", DefaultRouter());
}

void ListenAndServe(const std::string& portText, const Router& router) {
  std::string address = ":" + portText;
  unsigned threads =
      static_cast<unsigned>(utils::SettingCount("VARN_THREADS", allowedCpus(), 1, 4096));
  readSettings(threads);
  utils::Line("Server Running");

  // A client that vanishes mid-response must not end the process: sendfile has no MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<unsigned short> port = parsePort(portText);
  if (!port) utils::Fatal("Server error: listen tcp: address " + portText + ": invalid port");
  bodyLimit = utils::SettingCount("VARN_BODY_LIMIT", bodyLimit);

  gNowMs.store(steadyMs());
  asio::io_context acceptContext(1);
  std::vector<std::unique_ptr<Loop>> loops;
  for (unsigned i = 0; i < threads; ++i) loops.push_back(std::make_unique<Loop>(router));

  // An io_context opens its reactor's descriptors when its first socket is made. Made here, so
  // that a connection accepted while descriptors run out never meets that step (its failure
  // would be thrown where nothing may throw).
  try {
    tcp::socket warmAcceptor(acceptContext);
    for (auto& l : loops) tcp::socket warm(l->ctx);
  } catch (const std::exception& e) { utils::Fatal(std::string("Server error: ") + e.what()); }

  // Caught from before the port opens: a signal that comes while start-up ends is kept for
  // the stop to take.
  asio::signal_set signals(acceptContext, SIGTERM, SIGINT);
  tcp::acceptor acceptor(acceptContext);
  if (utils::Error err = listenOn(acceptor, *port, address))
    utils::Fatal("Server error: " + err.text());

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::int64_t every = sweepEveryMs();
  for (auto& l : loops) {
    guards.push_back(asio::make_work_guard(l->ctx));
    asio::co_spawn(l->ctx, sweepLoop(*l, every), asio::detached);
  }
  asio::co_spawn(acceptContext, tick(acceptContext), asio::detached);
  asio::co_spawn(acceptContext, acceptLoop(acceptor, loops, address), asio::detached);
  asio::co_spawn(acceptContext, stopOnSignal(signals, acceptor, loops), asio::detached);

  std::vector<std::thread> pool;
  for (auto& l : loops) pool.emplace_back([&ctx = l->ctx] { runContext(ctx); });
  runContext(acceptContext);
  for (auto& t : pool) t.join();
  utils::Fatal("Server error: the server stopped");
}

}  // namespace varn
