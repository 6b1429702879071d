/*
 * Checks the static file code at two levels. Tables of inputs and expected results drive the
 * functions for ranges, preconditions and content types, while serveStatic runs against a real
 * directory tree on disk. The tree tests share a fixture that builds files and symbolic links
 * before each test and deletes them afterwards. Its get() builds a request, opens the root,
 * serves, finishes the writer and joins text and file pieces into one string, so a test can
 * compare status, headers and body. One test forces the component-by-component path walk and must
 * switch it off again, because that setting lives outside the fixture.
 */
#include "varn/static.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "varn/httpdate.h"
#include "varn/router.h"
#include "varn/static_testing.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using RangeReq = RangeRequest;

// Expected ranges are start and length, while the header gives inclusive ends: "bytes=0-4" becomes
// {0, 5}. Ends past the file are clipped, so 15-99 of 20 bytes gives {15, 5}, and a suffix longer
// than the file, -30, gives all 20. The size limit is applied to the sum before merging: 0-15 and
// 5-19 ask for 16 + 15 = 31 bytes of 20 and are ignored, although merged they would cover exactly
// the file.
TEST(StaticRange, ParsesRangeHeaders) {
  struct Case {
    const char* header;
    // The file length the header is resolved against. With 0 even "bytes=0-" is unsatisfiable,
    // because an empty file has no byte at offset 0.
    std::uint64_t size;
    RangeReq::Kind kind;
    // Stays empty for the kinds other than satisfiable; the loop compares it on each row, so a
    // result that leaves stray ranges behind fails as well.
    std::vector<ByteRange> ranges;
  } cases[] = {
      {"bytes=0-4", 20, RangeReq::satisfiable, {{0, 5}}},
      {"bytes=5-", 20, RangeReq::satisfiable, {{5, 15}}},
      {"bytes=-3", 20, RangeReq::satisfiable, {{17, 3}}},
      {"bytes=-30", 20, RangeReq::satisfiable, {{0, 20}}},
      {"bytes=15-99", 20, RangeReq::satisfiable, {{15, 5}}},
      {"bytes=0-0,-1", 20, RangeReq::satisfiable, {{0, 1}, {19, 1}}},
      {"BYTES = 1-2 , , 4-5", 20, RangeReq::satisfiable, {{1, 2}, {4, 2}}},
      {"bytes=0-1,50-60", 20, RangeReq::satisfiable, {{0, 2}}},  // the part past the end is dropped
      {"bytes=0-99999999999999999999999", 20, RangeReq::satisfiable, {{0, 20}}},
      {"bytes=20-", 20, RangeReq::unsatisfiable, {}},
      {"bytes=-0", 20, RangeReq::unsatisfiable, {}},
      {"bytes=0-", 0, RangeReq::unsatisfiable, {}},
      {"bytes=99999999999999999999999-", 20, RangeReq::unsatisfiable, {}},
      {"bytes=5-4", 20, RangeReq::malformed, {}},
      {"bytes=abc", 20, RangeReq::malformed, {}},
      {"bytes=1-2-3", 20, RangeReq::malformed, {}},
      {"bytes=-", 20, RangeReq::malformed, {}},
      {"bytes=", 20, RangeReq::malformed, {}},
      {"bytes=+1-2", 20, RangeReq::malformed, {}},
      {"bytes=0-1, x", 20, RangeReq::malformed, {}},
      {"0-4", 20, RangeReq::malformed, {}},
      {"items=0-4", 20, RangeReq::none, {}},        // another unit: ignored
      {"bytes=0-15,5-19", 20, RangeReq::none, {}},  // more bytes than the file: ignored
      // Overlapping and adjacent parts are coalesced, in file order.
      {"bytes=0-4,5-9", 20, RangeReq::satisfiable, {{0, 10}}},
      {"bytes=0-4,3-6", 20, RangeReq::satisfiable, {{0, 7}}},
      {"bytes=10-12,0-1,2-3", 20, RangeReq::satisfiable, {{0, 4}, {10, 3}}},
      {"bytes=-2,0-0,18-18", 20, RangeReq::satisfiable, {{0, 1}, {18, 2}}},
      {"bytes=2-8,3-4", 20, RangeReq::satisfiable, {{2, 7}}},          // one inside another
      {"bytes=0-0,2-2", 20, RangeReq::satisfiable, {{0, 1}, {2, 1}}},  // a gap stays a gap
  };
  for (const Case& c : cases) {
    RangeRequest got = parseRange(c.header, c.size);
    EXPECT_EQ(got.kind, c.kind) << c.header;
    EXPECT_EQ(got.ranges, c.ranges) << c.header;
  }
}

TEST(StaticRange, ManyPartsGetTheWholeFile) {
  // Builds n one-byte ranges whose starts lie step apart: parts(3, 2) is "bytes=0-0,2-2,4-4". Step
  // 2 leaves a one-byte gap so that nothing merges, step 1 makes neighbours that could merge, and
  // step 0 repeats byte 0.
  auto parts = [](int n, int step) {
    std::string h = "bytes=";
    for (int i = 0; i < n; ++i)
      h += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return h;
  };
  EXPECT_EQ(parseRange(parts(100, 2), 1000).ranges.size(), 100u);  // at the bound: kept apart
  // The 101 parts ask for only 101 of 1000 bytes, so the number of parts alone, not their total
  // size, causes the refusal.
  EXPECT_EQ(parseRange(parts(101, 2), 1000).kind, RangeReq::none);
  // Repeats of one byte: few bytes in all, but too many parts.
  EXPECT_EQ(parseRange(parts(50000, 0), 200000).kind, RangeReq::none);
  // More than the bound, although they would coalesce into one.
  EXPECT_EQ(parseRange(parts(101, 1), 1000).kind, RangeReq::none);
}

// Builds a request from a method and headers. The target is a fixed placeholder even for the tree
// tests, because serveStatic receives the path and the query as separate arguments.
HttpRequest withHeaders(std::string method, std::vector<std::pair<std::string, std::string>> h) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = "/x";
  r.headers = std::move(h);
  return r;
}

// Each row is judged against the same validators, so only the method and the headers decide the
// result. Where two headers are present, the row shows which one is evaluated first: a failed
// If-Match gives failed even though If-None-Match would match.
TEST(StaticConditions, FollowsThePreconditionOrder) {
  const std::int64_t t = 784111777;
  const Validators v{"\"abc\"", t};
  // HTTP dates carry whole seconds, so one second either way is the smallest difference a header
  // can express. Equality counts as unmodified: at t, If-Modified-Since gives notModified and
  // If-Unmodified-Since proceeds.
  const std::string at = formatHttpDate(t), before = formatHttpDate(t - 1),
                    later = formatHttpDate(t + 1);
  using Pre = Precondition;
  struct Case {
    // The method changes the meaning of a match: the same matching If-None-Match gives notModified
    // for GET but failed for PUT, and POST ignores If-Modified-Since.
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    Precondition want;
  } cases[] = {
      {"GET", {}, Pre::proceed},
      {"GET", {{"If-Modified-Since", at}}, Pre::notModified},
      {"GET", {{"If-Modified-Since", later}}, Pre::notModified},
      {"GET", {{"If-Modified-Since", before}}, Pre::proceed},
      {"GET", {{"If-Modified-Since", "yesterday"}}, Pre::proceed},  // malformed: ignored
      {"POST", {{"If-Modified-Since", at}}, Pre::proceed},
      {"GET", {{"If-None-Match", "\"abc\""}}, Pre::notModified},
      {"GET", {{"If-None-Match", "W/\"abc\""}}, Pre::notModified},  // weak comparison
      {"GET", {{"If-None-Match", "\"x\", \"abc\""}}, Pre::notModified},
      {"GET", {{"If-None-Match", "*"}}, Pre::notModified},
      {"GET", {{"If-None-Match", "\"x\""}}, Pre::proceed},
      {"GET", {{"If-None-Match", "garbage"}}, Pre::proceed},
      {"PUT", {{"If-None-Match", "\"abc\""}}, Pre::failed},
      // If-None-Match wins over If-Modified-Since.
      {"GET", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", at}}, Pre::proceed},
      {"GET", {{"If-Match", "\"abc\""}}, Pre::proceed},
      {"GET", {{"If-Match", "*"}}, Pre::proceed},
      {"GET", {{"If-Match", "W/\"abc\""}}, Pre::failed},  // strong comparison
      {"GET", {{"If-Match", "\"x\""}}, Pre::failed},
      {"GET", {{"If-Match", "nonsense"}}, Pre::failed},
      {"GET", {{"If-Unmodified-Since", at}}, Pre::proceed},
      {"GET", {{"If-Unmodified-Since", before}}, Pre::failed},
      {"GET", {{"If-Unmodified-Since", "not a date"}}, Pre::proceed},
      // If-Match wins over If-Unmodified-Since.
      {"GET", {{"If-Match", "\"abc\""}, {"If-Unmodified-Since", before}}, Pre::proceed},
      {"GET", {{"If-Match", "\"x\""}, {"If-None-Match", "\"abc\""}}, Pre::failed},
  };
  for (const Case& c : cases) {
    // Joins the row's headers for the failure message, since the method alone would not tell the
    // many GET rows apart.
    std::string shown;
    for (const auto& [k, val] : c.headers) shown += k + ": " + val + "; ";
    EXPECT_EQ(checkPreconditions(withHeaders(c.method, c.headers), v), c.want)
        << c.method << ' ' << shown;
  }
  // Stands outside the table because it needs different validators: the same date that gave
  // notModified above must proceed once modified is 0.
  EXPECT_EQ(checkPreconditions(withHeaders("GET", {{"If-Modified-Since", at}}), {"\"abc\"", 0}),
            Pre::proceed);  // no known modification time: nothing to compare
}

// If-Range needs an exact match. A date one second later than the file's does not hold, whereas
// If-Modified-Since accepts a later date as unmodified; a weak tag is refused even when its text
// is equal.
TEST(StaticConditions, IfRange) {
  const Validators v{"\"abc\"", 784111777};
  struct Case {
    // An owning string, because some rows are formatted at run time by formatHttpDate.
    std::string value;
    bool holds;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", false},
      {"\"x\"", false},
      {formatHttpDate(784111777), true},
      {formatHttpDate(784111778), false},
      {formatHttpDate(784111776), false},
      {"garbage", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ifRangeHolds(c.value, v), c.holds) << c.value;
}

// Only the part after the last dot counts, so "app.gen.css" is CSS. A name without a dot, with
// nothing after it or with an unlisted extension gives an empty type, which leaves the caller to
// find the type another way.
TEST(StaticTypes, ByExtension) {
  struct Case {
    const char *name, *type;
  } cases[] = {
      {"a.html", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.avif", "image/avif"},
      {"a.ico", "image/x-icon"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.ttf", "font/ttf"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.xml", "text/xml; charset=utf-8"},
      {"a.pdf", "application/pdf"},
      {"a.wasm", "application/wasm"},
      {"app.gen.css", "text/css; charset=utf-8"},
      {"noext", ""},
      {"a.unknown", ""},
      {"a.", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeByExtension(c.name), c.type) << c.name;
}

// A real directory tree: root/ inside a temporary folder, with a file beside root that no
// request may reach.
class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/varn-static-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Must be set before the writes below, since write() falls back to root_ when no folder is
    // passed.
    root_ = base_ / "root";
    // Passing base_ puts this file beside the root. The tests search bodies for its text to detect
    // content that came from outside.
    write("outside.txt", "SECRET\n", base_);
    write("data.txt", "0123456789abcdefghij");
    write("page.html", "<p>page</p>");
    // Has no extension but begins with the PNG signature, so its type can only come from the
    // content.
    write("noext", "\x89PNG\r\n\x1A\n....");
    // The name holds characters special to HTML and to URLs, so the listing has to escape it in
    // two ways: percent-encoded in the link and as entities in the visible text.
    write("we<ird> & \"name\".txt", "w");
    write("a b.txt", "space");
    write("sub/a.css", "p{}");
    write("sub/nested/n.txt", "n");
    write("withindex/index.html", "<!DOCTYPE html><title>index</title>");
    write("withindex/other.txt", "o");
    // Relative targets are resolved from the link's own folder, here the root: "data.txt" stays
    // inside, while "../outside.txt" and ".." leave it. The absolute links cover a target outside
    // and one inside.
    fs::create_symlink("data.txt", root_ / "link-in");
    fs::create_symlink("../outside.txt", root_ / "link-out");
    fs::create_symlink(base_ / "outside.txt", root_ / "link-abs");
    fs::create_symlink(root_ / "data.txt", root_ / "link-abs-in");
    fs::create_symlink("..", root_ / "up");
    fs::create_symlink("sub", root_ / "sublink");
  }
  // remove_all deletes symbolic links themselves without following them, so the link "up", which
  // points back to base_, cannot send it round in a loop.
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& rel, const std::string& data, const fs::path& in = {}) {
    fs::path p = (in.empty() ? root_ : in) / rel;
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a request can read it. An existing file is truncated, and a symbolic link at the
    // path would be followed.
    std::ofstream(p, std::ios::binary) << data;
  }

  // What one request produced. The writer is kept next to the collected body so that tests can
  // still look at headers and at the separate body pieces.
  struct Answer {
    int status = 0;
    std::string body;
    ResponseWriter w;
  };
  // Serves rel and reads the whole body, file pieces included.
  Answer get(const std::string& rel, std::vector<std::pair<std::string, std::string>> headers = {},
             const std::string& method = "GET", const std::string& query = "") {
    // The request is stored in the fixture because the writer is built from its address and is
    // returned inside the Answer; a local would be gone by then. The next get() overwrites it.
    req_ = withHeaders(method, std::move(headers));
    Answer a{0, {}, ResponseWriter(&req_)};
    // The root is opened for this call alone and closed before the body is read, so file pieces
    // have to be readable through their own descriptors.
    int rootFd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(rootFd, 0);
    // A default Router supplies the 404 answer, which is where the body "404 page not found"
    // expected by several tests comes from.
    serveStatic(req_, a.w, rootFd, rel, query, Router());
    ::close(rootFd);
    // Finish() comes before the status and the body are collected, so the tests see the completed
    // response.
    a.w.Finish();
    a.status = a.w.status();
    // Pieces are joined in order, which matters for multipart answers, where text headers
    // alternate with file ranges. A piece without a file carries its bytes in text.
    for (const BodyPiece& p : a.w.body()) {
      if (!p.file) {
        a.body += p.text;
        continue;
      }
      std::string chunk(p.length, '\0');
      // pread takes an explicit offset and leaves the descriptor's position alone, so several
      // pieces of one file can be read in any order. A short read fails the comparison with
      // p.length.
      EXPECT_EQ(::pread(p.file->fd, chunk.data(), p.length, static_cast<off_t>(p.offset)),
                static_cast<ssize_t>(p.length));
      a.body += chunk;
    }
    return a;
  }

  fs::path base_, root_;
  HttpRequest req_;
};

TEST_F(StaticFiles, ServesFilesWithTypesAndValidators) {
  struct Case {
    const char *rel, *type, *body;
  } cases[] = {
      {"data.txt", "text/plain; charset=utf-8", "0123456789abcdefghij"},
      {"page.html", "text/html; charset=utf-8", "<p>page</p>"},
      {"noext", "image/png", "\x89PNG\r\n\x1A\n...."},
      {"sub/a.css", "text/css; charset=utf-8", "p{}"},
      {"a%20b.txt", "text/plain; charset=utf-8", "space"},
      {"link-in", "text/plain; charset=utf-8", "0123456789abcdefghij"},  // sniffed: no extension
      {"sublink/a.css", "text/css; charset=utf-8", "p{}"},
      {"withindex/", "text/html; charset=utf-8", "<!DOCTYPE html><title>index</title>"},
  };
  for (const Case& c : cases) {
    Answer a = get(c.rel);
    EXPECT_EQ(a.status, 200) << c.rel;
    EXPECT_EQ(a.w.header("Content-Type"), c.type) << c.rel;
    EXPECT_EQ(a.body, c.body) << c.rel;
    EXPECT_EQ(a.w.header("Accept-Ranges"), "bytes") << c.rel;
    EXPECT_FALSE(a.w.header("ETag").empty()) << c.rel;
  }
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "data.txt").c_str(), &st), 0);
  Answer a = get("data.txt");
  // The header has whole seconds, so the nanoseconds of the modification time are left out here,
  // although the ETag includes them.
  EXPECT_EQ(a.w.header("Last-Modified"), formatHttpDate(st.st_mtim.tv_sec));
  // The body is a file piece, not a copy in memory.
  ASSERT_EQ(a.w.body().size(), 1u);
  EXPECT_TRUE(a.w.body()[0].file);
}

// The tag is the modification time and the size in hex: a tag a client cached stays valid as
// long as the file is unchanged, and changes with either.
TEST_F(StaticFiles, EtagNamesModificationTimeAndSize) {
  // The form is seconds.nanoseconds-size, in hex without padding: 1700000000 is 6553f100,
  // 123456789 is 75bcd15 and 12 bytes is c. The other rows cover an empty file, zero nanoseconds
  // and 4096 bytes, which is 1000.
  struct Case {
    timespec mtime;
    std::string content;
    const char* etag;
  } cases[] = {
      {{1700000000, 123456789}, "twelve bytes", "\"6553f100.75bcd15-c\""},
      {{1700000000, 0}, "", "\"6553f100.0-0\""},
      {{0, 1}, std::string(4096, 'x'), "\"0.1-1000\""},
  };
  fs::path file = root_ / "tagged.bin";
  for (const Case& c : cases) {
    // The stream closes at the end of this statement, so the write is complete before the times
    // are set; writing afterwards would replace the chosen modification time.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
    // utimensat takes the access time first and the modification time second; the tag depends on
    // the second.
    timespec times[2] = {c.mtime, c.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(get("tagged.bin").w.header("ETag"), c.etag) << c.etag;
  }
}

TEST_F(StaticFiles, ConditionalRequests) {
  Answer first = get("data.txt");
  // The tree is created afresh for each test, so the validators are not known in advance and are
  // taken from a first plain answer. The 1970 date in the table serves as one surely older than
  // the file.
  std::string etag(first.w.header("ETag")), modified(first.w.header("Last-Modified"));
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
      {{{"If-Match", "\"other\""}}, 412},
      {{{"If-Match", etag}}, 200},
      {{{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 412},
  };
  for (const Case& c : cases) {
    Answer a = get("data.txt", c.headers);
    EXPECT_EQ(a.status, c.status) << c.headers[0].first;
    // A 304 tells the client to use its stored copy, so it has neither body nor Content-Type but
    // repeats the ETag that identifies the copy.
    if (c.status == 304) {
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(a.w.header("Content-Type"), "");
      EXPECT_EQ(a.w.header("ETag"), etag);
    }
  }
}

TEST_F(StaticFiles, RangeRequests) {
  // Both ends are inclusive, so 2-5 selects four bytes, and Content-Range repeats those ends
  // followed by the full size, 20.
  Answer one = get("data.txt", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, "2345");
  EXPECT_EQ(one.w.header("Content-Range"), "bytes 2-5/20");
  EXPECT_EQ(one.w.header("Content-Type"), "text/plain; charset=utf-8");

  // In a file of 20 bytes the suffix -2 is 18-19. It does not touch 0-1, so the ranges cannot
  // merge and the answer becomes multipart.
  Answer many = get("data.txt", {{"Range", "bytes=0-1,-2"}});
  EXPECT_EQ(many.status, 206);
  std::string type(many.w.header("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The server chooses the boundary, so it is read from the header; the prefix checked above holds
  // no earlier equals sign.
  std::string b = type.substr(type.find('=') + 1);
  EXPECT_EQ(many.body, "--" + b +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                           "0-1/20\r\n\r\n01\r\n--" +
                           b +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes "
                           "18-19/20\r\n\r\nij\r\n--" +
                           b + "--\r\n");

  for (const char* bad : {"bytes=20-", "bytes=x-y"}) {
    Answer a = get("data.txt", {{"Range", bad}});
    EXPECT_EQ(a.status, 416) << bad;
    EXPECT_EQ(a.w.header("Content-Range"), "bytes */20") << bad;
  }
  std::string etag(get("data.txt").w.header("ETag"));
  EXPECT_EQ(get("data.txt", {{"Range", "bytes=0-0"}, {"If-Range", etag}}).status, 206);
  // The tag no longer names the current file, so the range is dropped and the whole file is sent;
  // a partial body could otherwise be joined to bytes of another version.
  Answer stale = get("data.txt", {{"Range", "bytes=0-0"}, {"If-Range", "\"old\""}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "0123456789abcdefghij");
}

TEST_F(StaticFiles, DirectoriesAndRedirects) {
  // The root has no index.html, so it is listed, sorted by name. A link to a directory inside gets
  // a slash like a directory, while "up" and the other links leading outside appear by name only,
  // without one.
  Answer list = get("");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.w.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(
      list.body,
      "<!DOCTYPE html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
      "<a href=\"a%20b.txt\">a b.txt</a>\n"
      "<a href=\"data.txt\">data.txt</a>\n"
      "<a href=\"link-abs\">link-abs</a>\n"
      "<a href=\"link-abs-in\">link-abs-in</a>\n"
      "<a href=\"link-in\">link-in</a>\n"
      "<a href=\"link-out\">link-out</a>\n"
      "<a href=\"noext\">noext</a>\n"
      "<a href=\"page.html\">page.html</a>\n"
      "<a href=\"sub/\">sub/</a>\n"
      "<a href=\"sublink/\">sublink/</a>\n"
      "<a href=\"up\">up</a>\n"
      "<a href=\"we%3Cird%3E%20%26%20%22name%22.txt\">we&lt;ird&gt; &amp; &#34;name&#34;.txt</a>\n"
      "<a href=\"withindex/\">withindex/</a>\n"
      "</pre>\n");
  struct Case {
    const char *rel, *query;
    int status;
    // Locations are relative to the request's own folder: "sub/nested" resolves "./nested/" from
    // sub/, and the query is carried over. "index.html" redirects although the root has no such
    // file, so the name alone decides. An empty string expects no Location.
    const char* location;
  } cases[] = {
      {"sub", "", 301, "./sub/"},
      {"sub/nested", "v=1", 301, "./nested/?v=1"},
      {"withindex/index.html", "", 301, "./"},
      {"index.html", "a=b", 301, "./?a=b"},
      {"missing.txt", "", 404, ""},
      {"sub/missing/", "", 404, ""},
      {"data.txt/", "", 404, ""},
  };
  for (const Case& c : cases) {
    Answer a = get(c.rel, {}, "GET", c.query);
    EXPECT_EQ(a.status, c.status) << c.rel;
    EXPECT_EQ(a.w.header("Location"), c.location) << c.rel;
  }
  EXPECT_EQ(get("missing.txt").body, "404 page not found\n");
}

struct OutsideCase {
  const char* rel;
  int status;
};
// The status shows where a path is stopped. Paths that are bad once decoded, with "..", an encoded
// slash, a NUL byte or a broken escape, give 400: "%2e%2e" decodes to "..". Well-formed paths that
// run into a refused link give 404, as if nothing were there.
constexpr OutsideCase kOutside[] = {
    {"%2e%2e/outside.txt", 400}, {"sub/%2E%2E/%2e%2e/outside.txt", 400},
    {"..%2Foutside.txt", 400},   {"%2Fetc%2Fpasswd", 400},
    {"data.txt%00", 400},        {"%zz", 400},
    {"link-out", 404},           {"link-abs", 404},
    {"up/outside.txt", 404},     {"up/", 404},
    {"link-abs-in", 404},  // absolute links are refused even when they point inside
};

TEST_F(StaticFiles, NothingOutsideTheRoot) {
  for (const OutsideCase& c : kOutside) {
    Answer a = get(c.rel);
    EXPECT_EQ(a.status, c.status) << c.rel;
    // Checked apart from the status, because an error answer could still carry the file's text in
    // its body.
    EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << c.rel;
  }
}

// The same table where the kernel has no openat2 and paths are walked one component at a time;
// that walk follows no link at all, even one that stays inside.
TEST_F(StaticFiles, NothingOutsideTheRootByTheWalk) {
  // The setting outlasts this test unless it is undone at the end. The checks in between are
  // EXPECT and not ASSERT, since an ASSERT that failed would return early and leave later tests on
  // the walk.
  forceOpenWalk(true);
  for (const OutsideCase& c : kOutside) {
    Answer a = get(c.rel);
    EXPECT_EQ(a.status, c.status) << c.rel;
    EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << c.rel;
  }
  // Shows that the walk still serves ordinary nested files and index pages. "link-in" and
  // "sublink/a.css" turn into 404 here, while the default way of opening serves both with 200.
  struct Case {
    const char* rel;
    int status;
    const char* body;
  } inside[] = {
      {"data.txt", 200, "0123456789abcdefghij"},
      {"sub/nested/n.txt", 200, "n"},
      {"withindex/", 200, "<!DOCTYPE html><title>index</title>"},
      {"link-in", 404, "404 page not found\n"},
      {"sublink/a.css", 404, "404 page not found\n"},
      {"sub/nested/missing", 404, "404 page not found\n"},
  };
  for (const Case& c : inside) {
    Answer a = get(c.rel);
    EXPECT_EQ(a.status, c.status) << c.rel;
    EXPECT_EQ(a.body, c.body) << c.rel;
  }
  forceOpenWalk(false);
}

// A file served once is kept open for the next request; every change to what its path names
// must still show at once: an edit of the same size, a file renamed over it, a link out of the
// root put in its place, its removal, a change of mode.
TEST_F(StaticFiles, KeptFilesFollowChangesToTheirPath) {
  fs::path file = root_ / "data.txt";
  // Sends a new request at each call and puts status and body into one string, so a single
  // comparison covers both.
  auto body = [&] {
    Answer a = get("data.txt");
    return std::to_string(a.status) + " " + a.body;
  };
  EXPECT_EQ(body(), "200 0123456789abcdefghij");
  // Opening for both reading and writing keeps the old content, so only the first ten of the 20
  // bytes change. The file and its size stay the same, which means that a check of identity and
  // size alone would miss the edit.
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << "ABCDEFGHIJ";
  EXPECT_EQ(body(), "200 ABCDEFGHIJabcdefghij");

  // The rename puts a different file at the same path, while a descriptor kept from before would
  // still read the old one.
  write("new.txt", "replaced");
  fs::rename(root_ / "new.txt", file);
  EXPECT_EQ(body(), "200 replaced");

  fs::remove(file);
  fs::create_symlink("../outside.txt", file);
  Answer out = get("data.txt");
  EXPECT_EQ(out.status, 404);
  EXPECT_EQ(out.body.find("SECRET"), std::string::npos);

  // The link has to go before data.txt is written again, since write() would follow it and change
  // outside.txt instead.
  fs::remove(file);
  EXPECT_EQ(get("data.txt").status, 404);
  write("data.txt", "back");
  EXPECT_EQ(body(), "200 back");

  // A withdrawn read permission shows at the next request (root reads the file regardless).
  fs::permissions(file, fs::perms::owner_write);
  // A descriptor opened while the file was readable would go on working, so the 403 proves that
  // the permission is checked again. It is not 404, because the file still exists.
  EXPECT_EQ(get("data.txt").status, ::geteuid() == 0 ? 200 : 403);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(body(), "200 back");
}

}  // namespace
}  // namespace varn
