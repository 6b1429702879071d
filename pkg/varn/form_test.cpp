/*
 * Exercises the form parsers directly, from percent decoding through multipart bodies to the
 * choice by Content-Type, and then the Req accessors built on them. Most tests are tables run in a
 * loop with a fresh FormData or Req per row, so that no row sees another's fields, and the
 * streamed text tells which row failed. A ReadError converts to true on failure, and its status is
 * the HTTP status to answer with, 0 meaning success. The multipart tests share the delimiter XyZ,
 * which the part helper writes before a part but never closes, so a complete body has to add
 * --XyZ-- itself.
 */
#include "varn/form.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "varn/mux.h"

namespace varn {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Splitting comes before decoding: in "na+me%3D=v=w" the escaped %3D does not part name and value,
// it only becomes "=" inside the name. Repeated names stay separate pairs in the order sent, and a
// pair counts as empty only when nothing stands between two "&", so "a" and "=x" are both kept.
TEST(Urlencoded, DecodesPairs) {
  struct Case {
    std::string in;
    Fields out;
  } cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"q=a+b%20c%2Bd", {{"q", "a b c+d"}}},
      {"na+me%3D=v=w", {{"na me=", "v=w"}}},  // the first "=" parts name and value
      {"&&a&=x&b=&", {{"a", ""}, {"", "x"}, {"b", ""}}},
      {"%00%ff%C3%A9=%e2%82%ac", {{std::string("\0\xff\xc3\xa9", 4), "\xe2\x82\xac"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    FormData d;
    EXPECT_FALSE(parseUrlencoded(c.in, d)) << c.in;
    EXPECT_EQ(d.fields, c.out) << c.in;
  }
}

// The decoder goes eight bytes at a time: escapes, "+" and malformed escapes at every offset
// around those words, checked against a byte-by-byte model.
TEST(Urlencoded, DecodesAtEveryOffset) {
  auto hex = [](char c) {
    return std::string_view("0123456789abcdefABCDEF").find(c) != std::string_view::npos;
  };
  // Returns false at the first malformed escape and leaves out half filled, so the text may be
  // compared only when the model succeeds.
  auto model = [&](std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '+') {
        out += ' ';
      } else if (in[i] != '%') {
        out += in[i];
      } else {
        // An escape needs two more bytes: for "%4" at i = 0 the size is 2 and 2 >= 2 refuses it,
        // while "%41" has size 3 and passes.
        if (i + 2 >= in.size() || !hex(in[i + 1]) || !hex(in[i + 2])) return false;
        // The digit check has to come first, since std::stoi would accept a sign or a leading
        // blank and throws on text without digits.
        out += static_cast<char>(std::stoi(std::string(in.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      }
    }
    return true;
  };
  // Eight pieces, 18 prefixes and 10 suffixes make 1440 inputs. Up to 17 bytes before a piece put
  // it at every position of the first two eight-byte words and just past them; up to 9 after it
  // leave less than, exactly and more than a word. The fillers x and y are not hex digits, so a
  // cut escape such as "%4" stays malformed whatever follows.
  for (const char* piece : {"%41", "+", "%e2%82%AC", "%", "%4", "%g1", "%%41", "++%2B+"})
    for (size_t before = 0; before < 18; ++before)
      for (size_t after = 0; after < 10; ++after) {
        std::string in = std::string(before, 'x') + piece + std::string(after, 'y');
        std::string got, want;
        bool ok = model(in, want);
        ASSERT_EQ(percentDecode(in, got, true), ok) << in;
        if (ok) { ASSERT_EQ(got, want) << in; }
      }
}

// One bad escape refuses the whole text, even after a good pair as in "ok=1&b=100%".
TEST(Urlencoded, RefusesBadEscapesAndTooManyFields) {
  for (const char* bad : {"a=%", "a=%4", "a=%4g", "%zz=1", "ok=1&b=100%"}) {
    FormData d;
    ReadError err = parseUrlencoded(bad, d);
    EXPECT_EQ(err.status, 400) << bad;
  }
  // The text ends in "&", and that empty last pair is not counted: exactly kFormFieldLimit pairs
  // still pass, and the appended "one=more" is the one too many.
  std::string many;
  for (size_t i = 0; i < kFormFieldLimit; ++i) many += "f=" + std::to_string(i) + "&";
  FormData d;
  EXPECT_FALSE(parseUrlencoded(many, d));
  EXPECT_EQ(d.fields.size(), kFormFieldLimit);
  FormData more;
  EXPECT_EQ(parseUrlencoded(many + "one=more", more).status, 413);
}

// The caller ends each header line with CRLF and the helper adds the empty line after them. The
// CRLF behind the content belongs to the next delimiter, so it must not show up in the parsed
// value.
std::string part(std::string_view headers, std::string_view content) {
  return "--XyZ\r\n" + std::string(headers) + "\r\n" + std::string(content) + "\r\n";
}

// The binary content is built with an explicit length because it starts with a NUL, which would
// otherwise end the literal. Its near misses are a single dash, a shortened boundary and the full
// delimiter after a bare LF instead of CRLF.
TEST(Multipart, FieldsAndFiles) {
  // Near misses of the delimiter stay content.
  std::string bin("\0\r\n-XyZ\r\n--Xy\n--XyZ\r\xff", 21);
  std::string body =
      "preamble to ignore\r\n" +
      part("Content-Disposition: form-data; name=\"title\"\r\n", "Hello\r\nworld") +
      part(
          "content-disposition: FORM-DATA; filename=\"C:\\dir\\a \\\"b\\\".bin\"; name=up\r\n"
          "Content-Type: application/octet-stream\r\n",
          bin) +
      part("Content-Disposition: form-data; name=\"up\"; filename=\"\"\r\n", "") +
      part("Content-Disposition: form-data; name=\"empty\"\r\n", "") + "--XyZ--\r\nepilogue";
  FormData d;
  // File bytes are views into body, so body has to outlive every look at d.files.
  ReadError err = parseMultipart(body, "XyZ", d);
  ASSERT_FALSE(err) << err.text;
  // A filename parameter, even an empty one, makes a part a file: "up" with filename="" lands in
  // files, while "empty", which has none, is a field with an empty value.
  EXPECT_EQ(d.fields, (Fields{{"title", "Hello\r\nworld"}, {"empty", ""}}));
  ASSERT_EQ(d.files.size(), 2u);
  EXPECT_EQ(d.files[0].Field, "up");
  // Only a backslash before a quote is an escape here; those of the Windows path are kept as sent.
  EXPECT_EQ(d.files[0].FileName, "C:\\dir\\a \"b\".bin");
  EXPECT_EQ(d.files[0].ContentType, "application/octet-stream");
  EXPECT_EQ(d.files[0].Bytes, bin);
  EXPECT_EQ(d.files[1].FileName, "");
  EXPECT_EQ(d.files[1].Bytes, "");
}

// The inner parts carry no name of their own, so both files take "docs" from the enclosing part.
TEST(Multipart, NestedMixedPartsBelongToTheirField) {
  std::string inner =
      "--in\r\nContent-Disposition: file; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "AAA\r\n--in\r\nContent-Disposition: file; filename=\"b.txt\"\r\n\r\nBB\r\n--in--";
  std::string body = part(
                         "Content-Disposition: form-data; name=\"docs\"\r\n"
                         "Content-Type: multipart/mixed; boundary=in\r\n",
                         inner) +
                     "--XyZ--";
  FormData d;
  ASSERT_FALSE(parseMultipart(body, "XyZ", d));
  ASSERT_EQ(d.files.size(), 2u);
  EXPECT_EQ(d.files[0].Field, "docs");
  EXPECT_EQ(d.files[0].Bytes, "AAA");
  EXPECT_EQ(d.files[1].FileName, "b.txt");
  EXPECT_EQ(d.files[1].Bytes, "BB");

  // One level deeper than the limit.
  std::string deeper =
      "--in\r\nContent-Type: multipart/mixed; "
      "boundary=in2\r\n\r\n--in2\r\n\r\nx\r\n--in2--\r\n--in--";
  FormData e;
  // The form, "in" and "in2" make three levels against a limit of two. The answer is 413 rather
  // than 400 because the body is well formed, only too deep.
  EXPECT_EQ(parseMultipart(part("Content-Disposition: form-data; name=\"d\"\r\n"
                                "Content-Type: multipart/mixed; boundary=in\r\n",
                                deeper) +
                               "--XyZ--",
                           "XyZ", e)
                .status,
            413);
}

TEST(Multipart, MalformedBodies) {
  // A valid part that lacks just the close delimiter; the rows cut it short or add to it.
  std::string ok = part("Content-Disposition: form-data; name=\"a\"\r\n", "1");
  struct Case {
    const char* why;
    std::string body;
    int status;
  } cases[] = {
      {"no delimiter at all", "just text", 400},
      {"no close delimiter", ok, 400},
      {"cut inside the content", ok.substr(0, ok.size() - 4), 400},
      {"cut inside the headers", "--XyZ\r\nContent-Disposition: form-da", 400},
      {"cut after a delimiter", ok + "--XyZ", 400},
      {"delimiter run into other bytes", ok + "--XyZabc\r\n\r\nx\r\n--XyZ--", 400},
      {"part without a name", part("Content-Disposition: form-data\r\n", "1") + "--XyZ--", 400},
      {"part without a disposition", part("Content-Type: text/plain\r\n", "1") + "--XyZ--", 400},
      {"header line without a colon", part("Content-Disposition form-data\r\n", "1") + "--XyZ--",
       400},
      {"huge part header", part("X: " + std::string(20000, 'h') + "\r\n", "1") + "--XyZ--", 400},
      {"nested part without a boundary",
       part("Content-Disposition: form-data; name=\"a\"\r\nContent-Type: multipart/mixed\r\n",
            "x") +
           "--XyZ--",
       400},
  };
  for (const Case& c : cases) {
    FormData d;
    EXPECT_EQ(parseMultipart(c.body, "XyZ", d).status, c.status) << c.why;
  }
  std::string many;
  // The <= makes 1001 parts, one past the limit.
  for (size_t i = 0; i <= kFormFieldLimit; ++i) many += ok;
  FormData d;
  EXPECT_EQ(parseMultipart(many + "--XyZ--", "XyZ", d).status, 413);
}

// Types compare without regard to case and may carry other parameters before the boundary. An
// empty boundary is refused even with an empty body, so only a request without any type gets by
// with no fields.
TEST(Form, ChosenByContentType) {
  struct Case {
    const char* type;
    std::string body;
    int status;
    size_t fields;
  } cases[] = {
      {"application/x-www-form-urlencoded", "a=1&b=2", 0, 2},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "a=1", 0, 1},
      {"multipart/form-data; boundary=\"XyZ\"",
       part("Content-Disposition: form-data; name=a\r\n", "1") + "--XyZ--", 0, 1},
      {"multipart/form-data; charset=utf-8;boundary=XyZ",
       part("Content-Disposition: form-data; name=a\r\n", "1") + "--XyZ--", 0, 1},
      {"multipart/form-data", "--XyZ--", 400, 0},
      {"multipart/form-data; boundary=", "--XyZ--", 400, 0},
      {"multipart/form-data; boundary=\"a b \"", "--XyZ--", 400, 0},
      {"multipart/form-data; boundary=bad{char}", "--XyZ--", 400, 0},
      {"multipart/form-data; boundary=", "", 400, 0},
      {"application/json", "{\"a\":1}", 415, 0},
      {"text/plain", "a=1", 415, 0},
      {"", "a=1", 415, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    FormData d;
    EXPECT_EQ(parseForm(c.type, c.body, d).status, c.status) << c.type;
    EXPECT_EQ(d.fields.size(), c.fields) << c.type;
  }
}

HttpRequest request(std::string target, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body) {
  HttpRequest r;
  r.method = "POST";
  r.target = std::move(target);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.remote = "192.0.2.1:4000";
  return r;
}

// The single-value accessors give the first match, and header names match in any case. "x" has no
// "=" and reads as empty, just like an absent name.
TEST(Req, AccessorsReadTheRequest) {
  HttpRequest r = request("/p?q=a+b&q=%C3%A9&x",
                          {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"X-Two", "first"},
                           {"x-two", "second"}},
                          "name=ann&password=p%26ss&name=bob");
  Req req;
  req.Construct(r);
  EXPECT_EQ(req.Method(), "POST");
  EXPECT_EQ(req.Header("X-TWO"), "first");
  EXPECT_EQ(req.Header("absent"), "");
  EXPECT_EQ(req.RemoteAddr(), "192.0.2.1:4000");
  EXPECT_EQ(req.Query("q"), "a b");
  EXPECT_EQ(req.QueryAll("q"), (std::vector<std::string>{"a b", "\xc3\xa9"}));
  EXPECT_EQ(req.Query("x"), "");
  EXPECT_FALSE(req.QueryError());
  EXPECT_EQ(req.Form("password"), "p&ss");
  EXPECT_EQ(req.FormAll("name"), (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(req.Form("q"), "");  // the query is not the form
  EXPECT_EQ(req.File("name"), nullptr);
  EXPECT_FALSE(req.FormError());
}

TEST(Req, FailuresAreValuesAndLeaveNothingBehind) {
  HttpRequest r = request("/p?ok=1&bad=%zz",
                          {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=%");
  Req req;
  req.Construct(r);
  EXPECT_EQ(req.QueryError().status, 400);
  EXPECT_EQ(req.Query("ok"), "");  // a half-read query gives no values
  EXPECT_EQ(req.FormError().status, 400);
  EXPECT_EQ(req.Form("a"), "");

  ResponseWriter w(&r);
  Res res;
  res.Construct(w, r);
  // The error writes its own status, type and text through res into w. The message counts pairs
  // from 1, so "b=%" is field 2.
  req.FormError().Answer(req, res);
  w.Finish();
  EXPECT_EQ(w.status(), 400);
  EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.bodyText(), "400 Bad Request: bad percent escape in form field 2\n");
}

TEST(Req, Json) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {R"({"a":[1,"x",null]})", 0},
      {"", 400},
      {"{\"a\":", 400},
      {"{} trailing", 400},
      {std::string(200000, '[') + std::string(200000, ']'), 0},  // deep, and still no crash
  };
  for (const Case& c : cases) {
    HttpRequest r = request("/", {{"Content-Type", "application/json"}}, c.body);
    Req req;
    req.Construct(r);
    ReadResult<nlohmann::json> got = req.Json();
    EXPECT_EQ(got.err.status, c.status) << c.body.substr(0, 20);
    // Indexing by "a" is valid only on an object; on the deep array nlohmann would throw, hence
    // the look at the first character.
    if (c.status == 0 && c.body[0] == '{') { EXPECT_EQ(got.value["a"][1], "x"); }
  }
}

}  // namespace
}  // namespace varn
