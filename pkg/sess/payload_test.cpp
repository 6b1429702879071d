/*
 * Pins the payload text and its dates byte for byte, and checks which inputs the decoders accept
 * or refuse. Two helpers build instants and a guest record, and tables of cases run through the
 * functions. The tests of accepted and refused payloads start from the guest record, so a field
 * that was left alone shows the guest's value. The last test switches the time zone of the whole
 * process and restores it, so it must not run beside code that reads the zone.
 */
#include "sess/payload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
using sess::DecodePayload;
using sess::EncodePayload;
using sess::FormatRFC3339;
using sess::Instant;
using sess::ParseRFC3339;
using sess::Sess;

Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, int nanos, int offset) {
  // The local wall time given, in the zone offset given.
  sys_seconds wall = sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
  // Instants hold UTC seconds, so the offset is taken off: 07:30 with 3600 is stored as 06:30.
  return Instant{wall - seconds{offset}, nanos, offset};
}

// The name and roles are not empty, so a test can tell a field that was left alone from one that
// was cleared. The fixed expiry keeps the expected text constant.
Sess guest() {
  Sess s;
  s.User_id = 0;
  s.User_name = "Guest";
  s.Roles = {"Guest", "Everyone"};
  s.Expires = at(2026, 12, 21, 6, 30, 0, 0, 0);
  return s;
}

TEST(FormatRFC3339, Forms) {
  struct Case {
    Instant t;
    std::string want;
  } cases[] = {
      {at(2026, 12, 21, 6, 30, 0, 0, 0), "2026-12-21T06:30:00Z"},
      {at(2026, 12, 21, 6, 30, 0, 500000000, 0), "2026-12-21T06:30:00.5Z"},
      {at(2026, 12, 21, 6, 30, 0, 120, 0), "2026-12-21T06:30:00.00000012Z"},
      {at(2026, 12, 21, 6, 30, 0, 999999999, 0), "2026-12-21T06:30:00.999999999Z"},
      {at(2026, 1, 2, 3, 4, 5, 6000, 3600), "2026-01-02T03:04:05.000006+01:00"},
      {at(2026, 7, 1, 23, 59, 59, 0, -(9 * 3600 + 30 * 60)), "2026-07-01T23:59:59-09:30"},
      {at(2026, 7, 1, 0, 0, 0, 0, 14 * 3600), "2026-07-01T00:00:00+14:00"},
      {at(0, 1, 1, 0, 0, 0, 0, 0), "0000-01-01T00:00:00Z"},
      {at(9999, 12, 31, 23, 59, 59, 1, 0), "9999-12-31T23:59:59.000000001Z"},
      {at(1969, 12, 31, 23, 59, 59, 0, 0), "1969-12-31T23:59:59Z"},
      // An offset with seconds cannot be written; the instant is written in UTC instead.
      {Instant{sys_seconds{seconds{0}}, 0, 561}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto r = FormatRFC3339(c.t);
    EXPECT_FALSE(r.err) << c.want;
    EXPECT_EQ(r.value, c.want);
  }
  // The years just outside the range on either side, 10000 and -1.
  for (const Instant& t : {at(10000, 1, 1, 0, 0, 0, 0, 0), at(-1, 12, 31, 23, 0, 0, 0, 0)}) {
    auto r = FormatRFC3339(t);
    EXPECT_EQ(r.err.text(), "Expires: year outside of range [0,9999]");
  }
}

TEST(ParseRFC3339, AcceptedForms) {
  struct Case {
    std::string text;
    Instant want;
  } cases[] = {
      {"2026-12-21T06:30:00Z", at(2026, 12, 21, 6, 30, 0, 0, 0)},
      {"2026-12-21t06:30:00z", at(2026, 12, 21, 6, 30, 0, 0, 0)},
      {"2026-12-21T06:30:00.5Z", at(2026, 12, 21, 6, 30, 0, 500000000, 0)},
      {"2026-12-21T06:30:00.123456789123Z", at(2026, 12, 21, 6, 30, 0, 123456789, 0)},
      {"2026-12-21T07:30:00+01:00", at(2026, 12, 21, 6, 30, 0, 0, 0)},
      {"2026-12-20T21:00:00-09:30", at(2026, 12, 21, 6, 30, 0, 0, 0)},
      {"2026-12-21T06:30:00-00:00", at(2026, 12, 21, 6, 30, 0, 0, 0)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0, 0, 0)},
      {"0000-01-01T00:00:00+23:59", at(0, 1, 1, 0, 0, 0, 0, 23 * 3600 + 59 * 60)},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.text);
    ASSERT_FALSE(r.err) << c.text << ": " << r.err.text();
    // Some texts have an offset while the expected instant was built with 0, so this compares the
    // moment and not the zone; 07:30 at +01:00 must equal 06:30 UTC. The offset is checked
    // separately after the loop.
    EXPECT_EQ(r.value, c.want) << c.text;
    EXPECT_EQ(r.value.nanos, c.want.nanos) << c.text;
  }
  EXPECT_EQ(ParseRFC3339("2026-12-20T21:00:00-09:30").value.offset, -(9 * 3600 + 30 * 60));
}

TEST(ParseRFC3339, Rejected) {
  // Several cases lie one step past a limit: hour 24, minute 60 and second 60 in the time, and
  // +24:00 and +01:60 in the offset.
  std::string cases[] = {
      "",
      "2026-12-21",
      "2026-12-21T06:30:00",   // no offset
      "2026-12-21 06:30:00Z",  // blank for "T"
      "2026-12-21T06:30Z",
      "2026-13-01T00:00:00Z",
      "2026-02-29T00:00:00Z",  // not a leap year
      "2026-04-31T00:00:00Z",
      "2026-12-00T00:00:00Z",
      "2026-12-21T24:00:00Z",
      "2026-12-21T06:60:00Z",
      "2026-12-21T06:30:60Z",
      "2026-12-21T06:30:00.Z",  // a fraction needs a digit
      "2026-12-21T06:30:00+1:00",
      "2026-12-21T06:30:00+01",
      "2026-12-21T06:30:00+0100",
      "2026-12-21T06:30:00+24:00",
      "2026-12-21T06:30:00+01:60",
      "2026-12-21T06:30:00Zx",
      "+2026-12-21T06:30:00Z",
      "2026-1a-21T06:30:00Z",
  };
  for (const auto& text : cases) EXPECT_TRUE(ParseRFC3339(text).err) << text;
}

TEST(EncodePayload, ExactBytes) {
  struct Case {
    // Names the case in failure messages, as the text itself may hold control characters and
    // invalid bytes.
    const char* what;
    Sess s;
    std::string want;
  };
  Sess user = guest();
  // The smallest 64-bit value has no literal of its own: the minus applies to 9223372036854775808,
  // which is already too large.
  user.User_id = -9223372036854775807 - 1;
  user.User_name = "ann";
  user.Roles = {"Admin"};
  user.Expires = at(2026, 12, 21, 7, 30, 0, 250, 3600);
  Sess none = guest();
  none.Roles.clear();
  // Differs from none in the flag alone, so the pair shows that it decides between [] and null.
  Sess absent = none;
  absent.RolesAbsent = true;
  Sess odd = guest();
  odd.User_name = "<a href=\"x\">&</a>\\\n\r\t\b\f";
  // The length is given because the text starts with a zero byte. The last byte, 7f, is expected
  // unescaped.
  odd.User_name += std::string("\0\x1f\x7f", 3);
  Sess utf = guest();
  utf.User_name = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // valid: kept as bytes
  // The third role is U+202A, whose bytes e2 80 aa differ from the two separators only at the end;
  // it must stay as it is.
  utf.Roles = {"\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaa"};
  // One replacement is expected for each bad byte, not for each sequence, so f4 90 80 80 gives
  // four. The literal is split because a "b" directly after \x80 would be read as another hex
  // digit.
  Sess bad = guest();
  // A lone continuation, a truncated sequence, an overlong "/", a surrogate, past U+10FFFF.
  bad.User_name =
      "a\x80"
      "b\xe2\x82"
      "c\xc0\xaf"
      "d\xed\xa0\x80"
      "e\xf4\x90\x80\x80"
      "f\xff";
  Case cases[] = {
      {"guest", guest(),
       R"({"User_id":0,"User_name":"Guest","Roles":["Guest","Everyone"],"Expires":"2026-12-21T06:30:00Z"})"},
      {"user", user,
       R"({"User_id":-9223372036854775808,"User_name":"ann","Roles":["Admin"],"Expires":"2026-12-21T07:30:00.00000025+01:00"})"},
      {"empty roles", none,
       R"({"User_id":0,"User_name":"Guest","Roles":[],"Expires":"2026-12-21T06:30:00Z"})"},
      {"absent roles", absent,
       R"({"User_id":0,"User_name":"Guest","Roles":null,"Expires":"2026-12-21T06:30:00Z"})"},
      {"escapes", odd,
       R"({"User_id":0,"User_name":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e\\\n\r\t\u0008\u000c\u0000\u001f)"
       "\x7f"
       R"(","Roles":["Guest","Everyone"],"Expires":"2026-12-21T06:30:00Z"})"},
      {"utf-8", utf,
       "{\"User_id\":0,\"User_name\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"Roles\":"
       "[\"\\u2028\",\"\\u2029\",\"\xe2\x80\xaa\"],\"Expires\":\"2026-12-21T06:30:00Z\"}"},
      {"invalid utf-8", bad,
       R"({"User_id":0,"User_name":"a\ufffdb\ufffd\ufffdc\ufffd\ufffdd\ufffd\ufffd\ufffde\ufffd\ufffd\ufffd\ufffdf\ufffd","Roles":["Guest","Everyone"],"Expires":"2026-12-21T06:30:00Z"})"},
  };
  for (const auto& c : cases) {
    auto r = EncodePayload(c.s);
    EXPECT_FALSE(r.err) << c.what;
    EXPECT_EQ(r.value, c.want) << c.what;
  }
  // The formatter's error must come through with its text unchanged.
  Sess far = guest();
  far.Expires = at(10000, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(EncodePayload(far).err.text(), "Expires: year outside of range [0,9999]");
}

TEST(DecodePayload, RoundTrips) {
  Sess odd = guest();
  odd.User_id = 9223372036854775807;
  // Thirteen bytes, with the length given because of the zero byte inside. The text is valid
  // UTF-8, since invalid bytes would come back as U+FFFD and not match.
  odd.User_name = std::string("<&>\"\\\n\x01\0\xe2\x80\xa8\xc3\xa9", 13);
  odd.Roles = {"a", "", "Admin"};
  odd.Expires = at(2026, 3, 4, 5, 6, 7, 80, -3600);
  for (const Sess& s : {guest(), odd}) {
    // Starts from a default record instead of the guest, so the values compared below have to come
    // from the text.
    Sess back;
    auto err = DecodePayload(EncodePayload(s).value, back);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(back.User_id, s.User_id);
    EXPECT_EQ(back.User_name, s.User_name);
    EXPECT_EQ(back.Roles, s.Roles);
    EXPECT_EQ(back.Expires, s.Expires);
    // The zone has to survive as well, or the record would encode to a different text next time.
    EXPECT_EQ(back.Expires.offset, s.Expires.offset);
  }
}

// A stored token's payload comes back byte for byte: an empty list stays [], only an absent
// one is null.
TEST(DecodePayload, RoleListsRoundTripAsText) {
  for (const char* roles : {"[]", "null", R"(["Admin"])"}) {
    std::string json = std::string(R"({"User_id":7,"User_name":"ann","Roles":)") + roles +
                       R"(,"Expires":"2026-12-21T06:30:00Z"})";
    // The guest has two roles, so [] and null must really clear the list to give the same text
    // back.
    Sess s = guest();
    ASSERT_FALSE(DecodePayload(json, s)) << json;
    EXPECT_EQ(EncodePayload(s).value, json);
  }
}

TEST(DecodePayload, Accepted) {
  // In the case with "Other", the nested "Roles" must not reach the record, and skipping must end
  // in time for "User_id" to be read: the depth rises to 3 and returns to 0 before that key.
  struct Case {
    std::string json;
    std::int64_t id;
    std::string name;
    std::vector<std::string> roles;
  } cases[] = {
      {R"({"User_id":7,"User_name":"ann","Roles":["Admin"]})", 7, "ann", {"Admin"}},
      {R"({"user_id":7,"USER_NAME":"ann","roles":["Admin"]})", 7, "ann", {"Admin"}},
      {R"({})", 0, "Guest", {"Guest", "Everyone"}},
      {R"({"User_id":7})", 7, "Guest", {"Guest", "Everyone"}},  // absent keys keep the defaults
      {R"({"Roles":null})", 0, "Guest", {}},
      {R"({"Roles":[]})", 0, "Guest", {}},
      {R"({"User_id":null,"User_name":null,"Expires":null})", 0, "Guest", {"Guest", "Everyone"}},
      {R"(null)", 0, "Guest", {"Guest", "Everyone"}},
      {R"( {"User_id" : -3 } )", -3, "Guest", {"Guest", "Everyone"}},
      {R"({"User_id":9223372036854775807})", 9223372036854775807, "Guest", {"Guest", "Everyone"}},
      {R"({"User_id":-0})", 0, "Guest", {"Guest", "Everyone"}},
      {R"({"Other":{"Roles":["x"],"a":[1,{"b":null}]},"User_id":2,"x":true})",
       2,
       "Guest",
       {"Guest", "Everyone"}},
      {R"({"User_name":"\u003c\ud83d\ude00"})", 0, "<\xf0\x9f\x98\x80", {"Guest", "Everyone"}},
      // Repeated keys: the last wins, but an exact key wins over any other spelling.
      {R"({"User_id":1,"User_id":2})", 2, "Guest", {"Guest", "Everyone"}},
      {R"({"user_id":1,"USER_ID":2})", 2, "Guest", {"Guest", "Everyone"}},
      {R"({"User_id":1,"user_id":2})", 1, "Guest", {"Guest", "Everyone"}},
      {R"({"user_id":1,"User_id":2,"USER_ID":3})", 2, "Guest", {"Guest", "Everyone"}},
      {R"({"Roles":["a"],"roles":["b"]})", 0, "Guest", {"a"}},
      {R"({"Roles":["a"],"Roles":["b","c"]})", 0, "Guest", {"b", "c"}},
  };
  for (const auto& c : cases) {
    Sess s = guest();
    auto err = DecodePayload(c.json, s);
    ASSERT_FALSE(err) << c.json << ": " << err.text();
    EXPECT_EQ(s.User_id, c.id) << c.json;
    EXPECT_EQ(s.User_name, c.name) << c.json;
    EXPECT_EQ(s.Roles, c.roles) << c.json;
  }
  // The expiry is not part of the table, so it gets its own check, with a key in lower case. The
  // fraction .6 stands for 600000000 ns.
  Sess s = guest();
  ASSERT_FALSE(DecodePayload(R"({"expires":"2030-01-02T03:04:05.6+02:00"})", s));
  EXPECT_EQ(s.Expires, at(2030, 1, 2, 3, 4, 5, 600000000, 7200));
}

TEST(DecodePayload, RejectedAndNothingKept) {
  // Many cases give User_id 7 ahead of the fault, so a value stored too early would show up as 7
  // instead of 0. Among the numbers, 1.5, 7.0, 1e2 and the 23-digit integer reach the reader as
  // floats, while 9223372036854775808 arrives as an unsigned integer that is one too large.
  std::string cases[] = {
      "",
      "{",
      R"({"User_id":7,"User_name":"ann"} x)",  // text after the object
      R"({"User_id":7,"User_name":"ann",)",    // fields before the fault must not stay
      R"({"User_id":7,"User_name":5})",
      R"({"User_id":7,"Roles":"Admin"})",
      R"({"User_id":7,"Roles":["Admin",5]})",
      R"({"User_id":7,"Roles":["Admin",null]})",
      R"({"User_id":7,"Roles":[["Admin"]]})",
      R"({"User_id":7,"Roles":{"a":"Admin"}})",
      R"({"User_id":1.5})",
      R"({"User_id":7.0})",
      R"({"User_id":1e2})",
      R"({"User_id":9223372036854775808})",
      R"({"User_id":-9223372036854775809})",
      R"({"User_id":99999999999999999999999})",
      R"({"User_id":"7"})",
      R"({"User_id":true})",
      R"({"User_id":[7]})",
      R"({"User_id":{}})",
      R"({"User_id":7,"Expires":"tomorrow"})",
      R"({"User_id":7,"Expires":1893456000})",
      R"({"User_id":7,"Expires":"2030-01-01T00:00:00"})",
      R"({"User_id":7,"User_name":"\ud800"})",   // lone surrogate
      "{\"User_id\":7,\"User_name\":\"\xff\"}",  // invalid UTF-8
      "{\"User_id\":7,\"User_name\":\"a\nb\"}",  // raw control character
      "[]",
      "7",
      R"("Guest")",
      "true",
  };
  for (const auto& json : cases) {
    Sess s = guest();
    EXPECT_TRUE(DecodePayload(json, s)) << json;
    EXPECT_EQ(s.User_id, 0) << json;
    EXPECT_EQ(s.User_name, "Guest") << json;
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(s.Roles, (std::vector<std::string>{"Guest", "Everyone"})) << json;
    EXPECT_EQ(s.Expires, guest().Expires) << json;
  }
}

TEST(LocalInstant, OffsetOfTheLocalZone) {
  // TZ strings count hours west of Greenwich, so "CET-1" is an offset of +3600 and "EST5" one of
  // -18000. The M rules run summer time from the last Sunday of March to the last Sunday of
  // October, which is why January and July differ.
  struct Case {
    const char* tz;
    sys_seconds t;
    int offset;
  } cases[] = {
      {"UTC0", sys_days{2026y / 7 / 1}, 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2026y / 1 / 15}, 3600},
      {"CET-1CEST,M3.5.0,M10.5.0/3", sys_days{2026y / 7 / 15}, 7200},
      {"EST5", sys_days{2026y / 7 / 15} + seconds{1}, -5 * 3600},
  };
  // The value is copied because setenv may make the pointer invalid. A null pointer is remembered
  // too, so that a TZ that was not set is removed again rather than left empty.
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // localtime_r need not look at TZ again by itself, so the change is applied here.
    tzset();
    // LocalInstant reuses its offset within the same second, so neighbouring cases need different
    // times. The last case adds one second for this; without it, it would get the 7200 of the case
    // before.
    auto got = sess::LocalInstant(c.t + nanoseconds{42});
    EXPECT_EQ(got.offset, c.offset) << c.tz;
    EXPECT_EQ(got.seconds, c.t);
    EXPECT_EQ(got.nanos, 42);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  // Puts the restored zone into effect for the tests that run later in this process.
  tzset();
}

}  // namespace
