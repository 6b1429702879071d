#include "varn/static.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

#include "utils/ascii.h"
#include "varn/htmltext.h"
#include "varn/http.h"
#include "varn/httpdate.h"
#include "varn/mux.h"
#include "varn/router.h"
#include "varn/sniff.h"
#include "varn/static_testing.h"

namespace varn {
namespace {

// A Range with more parts than this is answered with the whole file.
constexpr std::size_t kMaxRangeParts = 100;

// Decimal digits only, saturating at the largest value; false when empty or not digits.
bool parseDecimal(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    out = out > (UINT64_MAX - d) / 10 ? UINT64_MAX : out * 10 + d;
  }
  return true;
}

// Whether the entity-tag list (or "*") names the current tag. Strong comparison for If-Match,
// weak for If-None-Match; a malformed element ends the list.
bool etagListMatches(std::string_view list, std::string_view etag, bool strong) {
  list = utils::TrimOws(list);
  if (list == "*") return true;
  while (!list.empty()) {
    list = utils::TrimOws(list);
    if (!list.empty() && list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    bool weak = list.starts_with("W/");
    if (weak) list.remove_prefix(2);
    if (list.empty() || list[0] != '"') return false;
    size_t close = list.find('"', 1);
    if (close == std::string_view::npos) return false;
    std::string_view tag = list.substr(0, close + 1);
    list.remove_prefix(close + 1);
    if (tag == etag && !(strong && weak)) return true;
    list = utils::TrimOws(list);
    if (!list.empty() && list[0] != ',') return false;
  }
  return false;
}

void localRedirect(const HttpRequest& req, ResponseWriter& w, std::string location,
                   std::string_view query) {
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  redirectAnswer(req, w, 301, location);
}

// Set by tests on their own thread: every open below the root takes the walk.
thread_local bool walkOnly = false;

// Where the kernel has no openat2: component by component, refusing ".." and every link.
int openByWalk(int rootFd, const std::string& path) {
  int dir = ::dup(rootFd);
  if (dir < 0) return -1;
  std::string_view rest = path;
  for (;;) {
    size_t slash = rest.find('/');
    std::string part(rest.substr(0, slash));
    if (part == "..") {
      ::close(dir);
      errno = EXDEV;
      return -1;
    }
    int next =
        ::openat(dir, part.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    int err = errno;
    ::close(dir);
    if (next < 0) {
      errno = err == ELOOP ? ENOENT : err;
      return -1;
    }
    if (slash == std::string_view::npos) return next;
    dir = next;
    rest.remove_prefix(slash + 1);
  }
}

// Opens path below the directory rootFd. The kernel refuses every resolution that leaves it
// (a ".." or a symbolic link that points outside, absolute links included); links that stay
// inside are followed. Without openat2, symbolic links are not followed at all.
int openBeneath(int rootFd, const std::string& path) {
  if (walkOnly) return openByWalk(rootFd, path);
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return openByWalk(rootFd, path);
}

// Regular files served lately on this thread, kept open: serving one again costs one stat of
// its path instead of an open, a stat and a close. An entry is used only while its path, looked
// up anew, still names the same file (device and inode) with the same status change time, which
// moves on every write, chmod, chown, rename and link count change; so an edit, a replaced file
// or a withdrawn permission takes effect at the next request, as without the cache. The file is
// the one that was opened below the root then, so the path cannot lead out through it. Entries
// unused for a while are closed, so that the files of deleted paths do not stay allocated.
class OpenFileCache {
 public:
  // The open file for path below rootFd and its current status, or null (then open it anew).
  std::shared_ptr<OpenFile> find(int rootFd, const std::string& path, struct stat& st) {
    std::time_t now = std::time(nullptr);
    expireOne(now);
    Entry& e = slot(rootFd, path);
    if (!e.file || e.rootFd != rootFd || e.path != path) return nullptr;
    if (::fstatat(rootFd, path.c_str(), &st, 0) != 0 || !sameFile(e.st, st)) {
      e = Entry{};
      return nullptr;
    }
    e.usedAt = now;
    return e.file;
  }

  void keep(int rootFd, const std::string& path, const std::shared_ptr<OpenFile>& file,
            const struct stat& st) {
    slot(rootFd, path) = Entry{rootFd, path, file, st, std::time(nullptr)};
  }

  // Closes every kept file, so that an open refused for want of descriptors can be tried again.
  void clear() { entries_.fill(Entry{}); }

 private:
  static constexpr std::size_t kSlots = 16;
  static constexpr std::time_t kIdleSeconds = 10;

  struct Entry {
    int rootFd = -1;
    std::string path;
    std::shared_ptr<OpenFile> file;
    struct stat st {};
    std::time_t usedAt = 0;
  };

  static bool sameFile(const struct stat& a, const struct stat& b) {
    // Mode and owners too: two changes within one tick of the file system's clock can leave
    // the change time as it was.
    return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  Entry& slot(int rootFd, const std::string& path) {
    std::size_t h = std::hash<std::string>{}(path) ^ static_cast<std::size_t>(rootFd);
    return entries_[h % kSlots];
  }

  // Looks at one entry per call, in turn: a busy thread visits each within kSlots requests.
  void expireOne(std::time_t now) {
    Entry& e = entries_[next_++ % kSlots];
    if (e.file && now - e.usedAt > kIdleSeconds) e = Entry{};
  }

  std::array<Entry, kSlots> entries_{};
  std::size_t next_ = 0;
};

thread_local OpenFileCache openFiles;

// "\"MTIME_SECONDS.MTIME_NANOSECONDS-SIZE\"" in lower-case hex; built on every static answer.
std::string makeEtag(const struct stat& st) {
  char buf[3 * 16 + 4];
  size_t n = 0;
  auto hex = [&buf, &n](std::uint64_t v) {
    char digits[16];
    size_t k = 0;
    do digits[k++] = utils::kHexLower[v & 15];
    while (v >>= 4);
    while (k) buf[n++] = digits[--k];
  };
  buf[n++] = '"';
  hex(static_cast<unsigned long long>(st.st_mtim.tv_sec));
  buf[n++] = '.';
  hex(static_cast<unsigned long>(st.st_mtim.tv_nsec));
  buf[n++] = '-';
  hex(static_cast<unsigned long long>(st.st_size));
  buf[n++] = '"';
  return std::string(buf, n);
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string randomBoundary() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string b;
  for (int i = 0; i < 30; ++i) b += utils::kHexLower[gen() & 15];
  return b;
}

void serveFile(const HttpRequest& req, ResponseWriter& w, std::shared_ptr<OpenFile> file,
               const struct stat& st, std::string_view name) {
  auto size = static_cast<std::uint64_t>(st.st_size);
  Validators v{makeEtag(st), st.st_mtim.tv_sec > 0 ? st.st_mtim.tv_sec : 0};
  if (v.modified) w.SetHeader("Last-Modified", formatHttpDate(v.modified));
  w.SetHeader("ETag", v.etag);
  w.SetHeader("Accept-Ranges", "bytes");
  switch (checkPreconditions(req, v)) {
    case Precondition::notModified: w.WriteHeader(304); return;
    case Precondition::failed: plainAnswer(w, 412, "412 Precondition Failed\n"); return;
    case Precondition::proceed: break;
  }

  std::string_view type = contentTypeByExtension(name);
  if (type.empty()) {
    char buf[kSniffLen];
    ssize_t n;
    do n = ::pread(file->fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    type = sniffContentType(std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0));
  }

  RangeRequest rr;
  std::string_view range = req.Header("Range");
  if (!range.empty()) {
    std::string_view ifRange = req.Header("If-Range");
    if (ifRange.empty() || ifRangeHolds(ifRange, v)) rr = parseRange(range, size);
  }
  switch (rr.kind) {
    case RangeRequest::none:
      w.SetHeader("Content-Type", type);
      w.WriteFile(std::move(file), 0, size);
      return;
    case RangeRequest::unsatisfiable:
    case RangeRequest::malformed:
      w.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      plainAnswer(w, 416,
                  rr.kind == RangeRequest::malformed
                      ? "416 Range Not Satisfiable: malformed Range header\n"
                      : "416 Range Not Satisfiable\n");
      return;
    case RangeRequest::satisfiable: break;
  }
  w.SetStatus(206);
  if (rr.ranges.size() == 1) {
    w.SetHeader("Content-Type", type);
    w.SetHeader("Content-Range", contentRange(rr.ranges[0], size));
    w.WriteFile(std::move(file), rr.ranges[0].start, rr.ranges[0].length);
    return;
  }
  std::string boundary = randomBoundary();
  w.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  for (size_t i = 0; i < rr.ranges.size(); ++i) {
    w.Write((i ? "\r\n--" : "--") + boundary + "\r\nContent-Type: " + std::string(type) +
            "\r\nContent-Range: " + contentRange(rr.ranges[i], size) + "\r\n\r\n");
    w.WriteFile(file, rr.ranges[i].start, rr.ranges[i].length);
  }
  w.Write("\r\n--" + boundary + "--\r\n");
}

// The entries of the directory dirFd, which is path below rootFd. A symbolic link shows as a
// directory only when it leads to one inside the root: the listing tells nothing of outside.
void serveListing(ResponseWriter& w, int rootFd, const std::string& path, int dirFd) {
  struct Item {
    std::string name;
    bool dir;
  };
  std::vector<Item> items;
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    plainAnswer(w, 500, "500 Internal Server Error: cannot read the directory\n");
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      int target = openBeneath(rootFd, path.empty() ? std::string(n) : path + "/" + std::string(n));
      isDir = target >= 0 && ::fstat(target, &st) == 0 && S_ISDIR(st.st_mode);
      if (target >= 0) ::close(target);
    }
    items.push_back({std::string(n), isDir});
  }
  ::closedir(d);
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  std::string body =
      "<!DOCTYPE html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const Item& it : items) {
    std::string shown = it.name + (it.dir ? "/" : "");
    body += "<a href=\"" + htmlEscape(pathEscape(shown)) + "\">" + htmlEscape(shown) + "</a>\n";
  }
  body += "</pre>\n";
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  w.Write(body);
}

}  // namespace

void forceOpenWalk(bool on) { walkOnly = on; }

namespace {

RangeRequest rangeAnswer(RangeRequest::Kind kind) {
  RangeRequest out;
  out.kind = kind;
  return out;
}

// One "first-last", "first-" or "-suffix" of a bytes range list: the part of it that overlaps
// the file, if any, added to ranges. False when it is malformed.
bool addRangePart(std::string_view part, std::uint64_t size, std::vector<ByteRange>& ranges) {
  size_t dash = part.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view first = utils::TrimOws(part.substr(0, dash));
  std::string_view last = utils::TrimOws(part.substr(dash + 1));
  std::uint64_t a = 0, b = 0;
  if (first.empty()) {
    // A suffix: the last b bytes.
    if (!parseDecimal(last, b)) return false;
    if (b > 0 && size > 0) ranges.push_back({size - std::min(b, size), std::min(b, size)});
    return true;
  }
  if (!parseDecimal(first, a)) return false;
  if (!last.empty() && (!parseDecimal(last, b) || b < a)) return false;
  if (a < size) {
    if (last.empty() || b >= size) b = size - 1;
    ranges.push_back({a, b - a + 1});
  }
  return true;
}

// More bytes than the file holds, or more parts than any reader needs: overlapping or abusive
// ranges, and the whole file is cheaper to send than their multipart answer.
bool tooMuch(const std::vector<ByteRange>& ranges, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    total += r.length;  // each part is at most size long: no overflow before the test
    if (total > size) return true;
  }
  return ranges.size() > kMaxRangeParts;
}

// Overlapping and adjacent parts become one, in file order.
void coalesce(std::vector<ByteRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& x, const ByteRange& y) { return x.start < y.start; });
  std::size_t kept = 0;
  for (const ByteRange& r : ranges) {
    ByteRange& last = ranges[kept == 0 ? 0 : kept - 1];
    if (kept > 0 && r.start <= last.start + last.length)
      last.length = std::max(last.length, r.start + r.length - last.start);
    else ranges[kept++] = r;
  }
  ranges.resize(kept);
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  RangeRequest out;
  header = utils::TrimOws(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos) return rangeAnswer(RangeRequest::malformed);
  // Another unit is not ours to answer: the whole file goes out.
  if (!EqualFold(utils::TrimOws(header.substr(0, eq)), "bytes")) return out;
  bool any = false;
  for (std::string_view list = header.substr(eq + 1);;) {
    size_t comma = list.find(',');
    std::string_view part = utils::TrimOws(list.substr(0, comma));
    if (!part.empty()) {
      any = true;
      if (!addRangePart(part, size, out.ranges)) return rangeAnswer(RangeRequest::malformed);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (!any) return rangeAnswer(RangeRequest::malformed);
  if (out.ranges.empty()) return rangeAnswer(RangeRequest::unsatisfiable);
  if (tooMuch(out.ranges, size)) {
    out.ranges.clear();
    return out;
  }
  coalesce(out.ranges);
  out.kind = RangeRequest::satisfiable;
  return out;
}

Precondition checkPreconditions(const HttpRequest& req, const Validators& v) {
  std::string_view im = req.Header("If-Match");
  if (!im.empty()) {
    if (!etagListMatches(im, v.etag, true)) return Precondition::failed;
  } else if (std::string_view ius = req.Header("If-Unmodified-Since"); !ius.empty() && v.modified) {
    // An unparsable date is ignored, as if the header were absent.
    if (auto t = parseHttpDate(utils::TrimOws(ius)); t && v.modified > *t)
      return Precondition::failed;
  }
  bool get = req.method == "GET" || req.method == "HEAD";
  std::string_view inm = req.Header("If-None-Match");
  if (!inm.empty()) {
    if (etagListMatches(inm, v.etag, false))
      return get ? Precondition::notModified : Precondition::failed;
  } else if (std::string_view ims = req.Header("If-Modified-Since");
             get && !ims.empty() && v.modified) {
    if (auto t = parseHttpDate(utils::TrimOws(ims)); t && v.modified <= *t)
      return Precondition::notModified;
  }
  return Precondition::proceed;
}

bool ifRangeHolds(std::string_view ifRange, const Validators& v) {
  ifRange = utils::TrimOws(ifRange);
  if (ifRange.starts_with("W/")) return false;  // a weak tag never validates a range
  if (ifRange.starts_with("\"")) return ifRange == v.etag;
  auto t = parseHttpDate(ifRange);
  return t && v.modified && *t == v.modified;
}

std::string_view contentTypeByExtension(std::string_view name) {
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
  };
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot + 1);
  for (const Entry& e : kTypes)
    if (EqualFold(e.ext, ext)) return e.type;
  return {};
}

namespace {

// The path below the root that a request names.
struct RelPath {
  std::string path;          // the segments decoded, joined by "/"
  size_t lastAt = 0;         // where the last decoded segment begins in path
  std::string_view rawLast;  // the last segment as the request wrote it
};

// A decoded segment that is "." or "..", or holds a slash or a NUL, could name something the
// raw path does not.
bool unsafeSegment(std::string_view seg) {
  return seg.empty() || seg == "." || seg == ".." ||
         seg.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos;
}

// Decodes each segment of rel on its own into p; false when one is malformed or unsafe.
bool decodeRel(std::string_view rel, RelPath& p) {
  p.path.reserve(rel.size());
  std::string dec;
  for (std::string_view rest = rel; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view raw = rest.substr(0, slash);
    std::string_view seg = raw;
    if (raw.find('%') != std::string_view::npos) {
      dec.clear();
      if (!percentDecode(raw, dec)) return false;
      seg = dec;
    }
    if (unsafeSegment(seg)) return false;
    if (!p.path.empty()) p.path += '/';
    p.lastAt = p.path.size();
    p.path += seg;
    p.rawLast = raw;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// Opens path below the root; when no descriptor is left, the kept-open files are closed and the
// open tried once more.
int openFreeing(int rootFd, const std::string& path) {
  int fd = openBeneath(rootFd, path.empty() ? "." : path);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    openFiles.clear();
    fd = openBeneath(rootFd, path.empty() ? "." : path);
  }
  return fd;
}

// The answer to a path that could not be opened or read with error e.
void answerOpenError(int e, const HttpRequest& req, ResponseWriter& w, const Router& router) {
  if (e == EACCES || e == EPERM) plainAnswer(w, 403, "403 Forbidden\n");
  else if (e == ENOENT || e == ENOTDIR || e == EXDEV || e == ELOOP || e == ENAMETOOLONG)
    router.NotFound(req, w);
  else plainAnswer(w, 500, "500 Internal Server Error\n");
}

// A directory (open as fd): its name without the final "/" is redirected to it with one, else
// its index.html is served, or a listing when it has none.
void serveDirectory(const HttpRequest& req, ResponseWriter& w, int rootFd, const RelPath& p, int fd,
                    bool slashEnd, std::string_view query) {
  if (!slashEnd) {
    localRedirect(req, w, "./" + std::string(p.rawLast) + "/", query);
    return;
  }
  int idx = openBeneath(rootFd, p.path.empty() ? "index.html" : p.path + "/index.html");
  struct stat ist {};
  if (idx >= 0 && ::fstat(idx, &ist) == 0 && S_ISREG(ist.st_mode)) {
    auto index = std::make_shared<OpenFile>();
    index->fd = idx;
    serveFile(req, w, std::move(index), ist, "index.html");
    return;
  }
  if (idx >= 0) ::close(idx);
  serveListing(w, rootFd, p.path, fd);
}

}  // namespace

void serveStatic(const HttpRequest& req, ResponseWriter& w, int rootFd, std::string_view rel,
                 std::string_view query, const Router& router) {
  RelPath p;
  if (!decodeRel(rel, p)) {
    plainAnswer(w, 400, "400 Bad Request: invalid URL path\n");
    return;
  }
  std::string_view lastPart = std::string_view(p.path).substr(p.lastAt);
  bool slashEnd = rel.empty() || rel.back() == '/';
  if (!slashEnd && lastPart == "index.html") {
    localRedirect(req, w, "./", query);
    return;
  }
  struct stat st {};
  if (!slashEnd) {
    if (auto kept = openFiles.find(rootFd, p.path, st)) {
      serveFile(req, w, std::move(kept), st, lastPart);
      return;
    }
  }
  int fd = openFreeing(rootFd, p.path);
  if (fd < 0) {
    answerOpenError(errno, req, w, router);
    return;
  }
  auto file = std::make_shared<OpenFile>();
  file->fd = fd;
  if (::fstat(fd, &st) != 0) {
    answerOpenError(errno, req, w, router);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    serveDirectory(req, w, rootFd, p, fd, slashEnd, query);
    return;
  }
  if (!S_ISREG(st.st_mode) || slashEnd) {
    router.NotFound(req, w);
    return;
  }
  openFiles.keep(rootFd, p.path, file, st);
  serveFile(req, w, std::move(file), st, lastPart);
}

}  // namespace varn
