/*
 * Turns a session record into the JSON text of its token payload and back, including the RFC 3339
 * dates of its Expires field. EncodePayload formats the expiry first, so a date that cannot be
 * written ends the call before any JSON is built. DecodePayload drives a PayloadReader through the
 * parser's events; the reader collects values in optionals, and they reach the record only after
 * the whole text has parsed. LocalInstant caches the last zone offset per thread, and nothing else
 * is kept between calls.
 */
#include "sess/payload.h"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "sess/config.h"
#include "utils/ascii.h"
#include "varn/http.h"

namespace sess {

namespace {

using namespace std::chrono;
using Nanos = sys_time<nanoseconds>;

// The longest value, -9223372036854775808, takes 20 characters, so the buffer is large enough and
// the conversion cannot run out of room.
void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Fills the buffer from the right, which pads with zeros on the left: 7 at width 2 gives "07".
// Digits beyond the width are dropped, so callers keep v in range, and width may be at most 10.
void appendDigits(std::string& out, unsigned v, int width) {
  char buf[10];
  for (int i = width - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  out.append(buf, static_cast<std::size_t>(width));
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of s gives
  // false.
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  unsigned c = b(i);
  if (c < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // E0 A0 80 is U+0800, the first character that needs three bytes; ED A0 80 would be U+D800,
    // the first surrogate.
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80,
             hi = c == 0xED ? 0x9F : 0xBF;  // no overlong, no surrogate
    return cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    return cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

// A JSON string that is also safe inside HTML: <, > and & escaped, U+2028 and U+2029 escaped
// for script contexts, invalid UTF-8 replaced byte by byte with U+FFFD.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8Length(s, i);
      if (n == 0) {
        out.append("\\ufffd");
        // Moving on by one byte lets a valid character right after the bad byte still be found.
        // The cut-off pair E2 82 thus gives two replacements.
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        // The two separators are E2 80 A8 and E2 80 A9; the mask FE above drops the one bit in
        // which they differ.
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      // The index has already moved past the sequence, so the step at the end of the loop must not
      // run as well.
      continue;
    }
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '<':
      case '>':
      case '&':
        out.append("\\u00").push_back(utils::kHexLower[c >> 4]);
        out.push_back(utils::kHexLower[c & 15]);
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00").push_back(utils::kHexLower[c >> 4]);
          out.push_back(utils::kHexLower[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

// The order must match kFieldNames, since key() uses one index for both. noField equals fieldCount
// and lies outside the arrays, so test for it before indexing.
enum Field { userId, userName, roles, expires, fieldCount, noField = fieldCount };
constexpr std::string_view kFieldNames[fieldCount] = {"User_id", "User_name", "Roles", "Expires"};

using json = nlohmann::json;

// Walks the payload event by event: one flat object of known fields, anything else skipped.
class PayloadReader : public nlohmann::json_sax<json> {
 public:
  // Set when the payload as a whole is null, not when a field is.
  bool isNull = false;
  std::string err;
  // An optional tells a field that was not given from one given as 0 or empty; the record keeps
  // its value for the former.
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> roleList;
  bool rolesNull = false;  // the last Roles was null
  std::optional<Instant> expiry;

  bool null() override {
    if (depth_ == 0) {
      isNull = true;
      return true;
    }
    // While a value is being skipped depth_ stays at 1, so inRoles() is false and the null is
    // passed over; inside the Roles list it is a fault.
    if (skip_ > 0 || depth_ > 1) return inRoles() ? fail("Roles: not a list of strings") : true;
    // The empty list replaces one from an earlier Roles key, and the flag lets the record be
    // written as null again.
    if (field_ == roles) {
      roleList.emplace();
      rolesNull = true;
    }
    return true;  // null leaves every other field as it is
  }
  bool boolean(bool) override { return scalar("a boolean"); }
  // The parser reports integers with a minus sign here and the others through number_unsigned, so
  // both methods fill id.
  bool number_integer(number_integer_t v) override {
    if (takes(userId)) {
      id = v;
      return true;
    }
    return scalar("a number");
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (takes(userId)) {
      // 9223372036854775808 fits the unsigned type but not the signed one, so it is refused before
      // the cast.
      if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("User_id: number out of range");
      }
      id = static_cast<std::int64_t>(v);
      return true;
    }
    return scalar("a number");
  }
  // Integers too large for 64 bits arrive here too, so they are refused for User_id along with 1.5
  // and 7.0.
  bool number_float(number_float_t, const string_t&) override {
    if (takes(userId)) return fail("User_id: not an integer in range");
    return scalar("a number");
  }
  bool string(string_t& v) override {
    // List items come first because takes() is true only at depth 1. roleList holds a value here,
    // since start_array made it before raising the depth.
    if (skip_ == 0 && depth_ == 2 && inRoles()) {
      roleList->push_back(std::move(v));
      return true;
    }
    if (takes(userName)) {
      name = std::move(v);
      return true;
    }
    if (takes(expires)) {
      auto t = ParseRFC3339(v);
      if (t.err) return fail("Expires: " + t.err.text());
      expiry = t.value;
      return true;
    }
    return scalar("a string");
  }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return open("an object");
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("payload is not an object");
    if (skip_ == 0 && depth_ == 1 && field_ == roles) {
      // A new list is made each time, so a repeated key replaces the earlier roles: ["a"] and then
      // ["b","c"] leaves ["b","c"].
      roleList.emplace();
      rolesNull = false;
      depth_ = 2;
      return true;
    }
    return open("a list");
  }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Keys inside a skipped value must not choose a field, or a nested "Roles" would reach the
    // record.
    if (skip_ > 0) return true;
    field_ = noField;
    for (int f = 0; f < fieldCount; ++f) {
      if (k == kFieldNames[f]) {
        field_ = static_cast<Field>(f);
        exact_[f] = true;
        return true;
      }
    }
    // Other spellings count only until the exact key has been seen. For {"User_id":1,"user_id":2}
    // the second key leaves field_ at noField, so the 2 is ignored like the value of an unknown
    // key. In the reverse order the exact key simply overwrites.
    for (int f = 0; f < fieldCount; ++f) {
      if (varn::EqualFold(k, kFieldNames[f]) && !exact_[f]) field_ = static_cast<Field>(f);
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    return fail("invalid JSON at byte " + std::to_string(position));
  }

 private:
  int depth_ = 0;  // 1 inside the payload object, 2 inside its Roles list
  int skip_ = 0;   // nesting depth inside a value that is skipped
  Field field_ = noField;
  // Marks the fields whose exact key has appeared; it is not reset, so a reader serves one
  // payload.
  bool exact_[fieldCount] = {};

  // Returning false stops the parser, and callers pass it straight on. The first text is kept.
  bool fail(std::string text) {
    if (err.empty()) err = std::move(text);
    return false;
  }
  bool inRoles() const { return depth_ == 2 && field_ == roles; }
  // True when the value now arriving belongs to field f.
  bool takes(Field f) const { return skip_ == 0 && depth_ == 1 && field_ == f; }
  // A scalar that no field took: a type fault for a known field, ignored elsewhere.
  bool scalar(const char* what) {
    if (depth_ == 0) return fail("payload is not an object");
    if (skip_ > 0) return true;
    if (inRoles()) return fail("Roles: not a list of strings");
    if (depth_ == 1 && field_ != noField) {
      return fail(std::string(kFieldNames[field_]) + ": wrong type, " + what);
    }
    return true;
  }
  // Takes an object or list that start_object and start_array did not accept themselves. For an
  // unknown key it counts levels: {"a":[1]} as the value moves skip_ through 1, 2, 1 and back to
  // 0.
  bool open(const char* what) {
    if (skip_ == 0 && inRoles()) return fail("Roles: not a list of strings");
    if (skip_ == 0 && field_ != noField) {
      return fail(std::string(kFieldNames[field_]) + ": wrong type, " + what);
    }
    ++skip_;
    return true;
  }
  // Skipped levels close first, since they lie inside the payload object.
  bool close() {
    if (skip_ > 0) {
      --skip_;
    } else {
      --depth_;
    }
    return true;
  }
};

// Accepts digits alone, with no sign or blank, and checks its own bounds. When it returns false, v
// may hold a partial number.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDThh:mm:ss", the first 19 bytes of s; false when they are not written so.
struct DateTime {
  unsigned y, mo, d, h, mi, sec;
};
// The length is tested before single characters are read. Ranges are left to ParseRFC3339, so
// month 13 still passes here.
bool parseDateTime(std::string_view s, DateTime& t) {
  return digits(s, 0, 4, t.y) && s.size() >= 19 && s[4] == '-' && digits(s, 5, 2, t.mo) &&
         s[7] == '-' && digits(s, 8, 2, t.d) && (s[10] == 'T' || s[10] == 't') &&
         digits(s, 11, 2, t.h) && s[13] == ':' && digits(s, 14, 2, t.mi) && s[16] == ':' &&
         digits(s, 17, 2, t.sec);
}

// The fraction of a second after the "." at s[i], in nanoseconds (digits past the ninth are cut
// off); i then after it. False when no digit follows the ".".
bool parseFraction(std::string_view s, std::size_t& i, std::int32_t& frac) {
  std::size_t start = ++i;
  std::int32_t ns = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (i - start < 9) ns = ns * 10 + (s[i] - '0');
  }
  if (i == start) return false;
  // Scales a short fraction up to nine digits: ".5" gives 5, and eight steps make it 500000000.
  for (std::size_t k = i - start; k < 9; ++k) ns *= 10;
  frac = ns;
  return true;
}

// The offset at s[i] ("Z" or "+hh:mm" / "-hh:mm") in seconds east; i then after it. The fault
// when it cannot be read, else null.
const char* parseOffset(std::string_view s, std::size_t& i, int& offset) {
  // offset is not written for "Z", so the caller sets it to 0 beforehand.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
    return nullptr;
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return "missing offset";
  unsigned oh, om;
  if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
      !digits(s, i + 4, 2, om)) {
    return "malformed offset";
  }
  if (oh > 23 || om > 59) return "offset out of range";
  // "-09:30" gives 9 * 3600 + 30 * 60 = 34200, negated.
  offset = static_cast<int>(oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  i += 6;
  return nullptr;
}

}  // namespace

utils::Result<std::string> FormatRFC3339(const Instant& t) {
  utils::Result<std::string> r;
  // Written in the instant's own zone; an offset with seconds cannot be written, so UTC then.
  int offset = t.offset % 60 == 0 ? t.offset : 0;
  sys_seconds local = t.seconds + seconds(offset);
  // floor rounds towards the past, so one second before 1970 falls on 1969-12-31 with 23:59:59
  // left as the time of day.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  int y = static_cast<int>(ymd.year());
  // Checked before anything is written, because appendDigits would silently drop the fifth digit
  // of a year.
  if (y < 0 || y > 9999 || t.nanos < 0 || t.nanos > 999999999) {
    r.err = utils::Error("Expires: year outside of range [0,9999]");
    return r;
  }
  hh_mm_ss<seconds> tod{local - day};
  std::string& out = r.value;
  // The longest text has 35 characters: 19 for date and time, 10 for the fraction and 6 for the
  // offset.
  out.reserve(36);
  appendDigits(out, static_cast<unsigned>(y), 4);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  appendDigits(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back('T');
  appendDigits(out, static_cast<unsigned>(tod.hours().count()), 2);
  out.push_back(':');
  appendDigits(out, static_cast<unsigned>(tod.minutes().count()), 2);
  out.push_back(':');
  appendDigits(out, static_cast<unsigned>(tod.seconds().count()), 2);
  auto ns = static_cast<unsigned>(t.nanos);
  // 120 ns loses one zero and becomes 12 at width 8, written ".00000012". The test for 0 also
  // keeps the loop below from running forever.
  if (ns != 0) {
    int width = 9;
    while (ns % 10 == 0) {
      ns /= 10;
      --width;
    }
    out.push_back('.');
    appendDigits(out, ns, width);
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is written apart from the digits: -34200 seconds is -570 minutes, which gives "-"
    // and then 09:30.
    int m = offset / 60;
    out.push_back(m < 0 ? '-' : '+');
    if (m < 0) m = -m;
    appendDigits(out, static_cast<unsigned>(m / 60), 2);
    out.push_back(':');
    appendDigits(out, static_cast<unsigned>(m % 60), 2);
  }
  return r;
}

utils::Result<Instant> ParseRFC3339(std::string_view s) {
  utils::Result<Instant> r;
  auto bad = [&](const char* why) {
    r.err =
        utils::Error(std::string("cannot parse \"") + std::string(s) + "\" as RFC 3339: " + why);
    return r;
  };
  DateTime t;
  if (!parseDateTime(s, t)) return bad("malformed date-time");
  // These types hold values out of range without complaint; ok() then finds month 13 or February
  // 29 in a common year.
  year_month_day ymd{year{static_cast<int>(t.y)}, month{t.mo}, day{t.d}};
  if (!ymd.ok()) return bad("day out of range");
  // A leap second, written as 60, is refused.
  if (t.h > 23 || t.mi > 59 || t.sec > 59) return bad("time out of range");
  std::size_t i = 19;
  std::int32_t frac = 0;
  if (i < s.size() && s[i] == '.' && !parseFraction(s, i, frac)) return bad("empty fraction");
  int offset = 0;
  if (const char* why = parseOffset(s, i, offset)) return bad(why);
  if (i != s.size()) return bad("extra text");
  // Subtracting the offset turns wall time into UTC: 07:30 at +01:00 is stored as 06:30.
  r.value.seconds =
      sys_seconds{sys_days{ymd}} + hours{t.h} + minutes{t.mi} + seconds{t.sec} - seconds{offset};
  r.value.nanos = frac;
  r.value.offset = offset;
  return r;
}

Instant LocalInstant(Nanos t) {
  // The zone's offset changes only on whole seconds; one look-up per second and thread.
  thread_local std::int64_t lastSecond = std::numeric_limits<std::int64_t>::min();
  thread_local int lastOffset = 0;
  // floor keeps the remainder between 0 and 999999999 for times before 1970 too.
  auto whole = floor<seconds>(t);
  std::int64_t sec = whole.time_since_epoch().count();
  // A changed TZ therefore takes effect in this thread only with a different second.
  if (sec != lastSecond) {
    time_t tt = static_cast<time_t>(sec);
    struct tm tm {};
    lastOffset = localtime_r(&tt, &tm) ? static_cast<int>(tm.tm_gmtoff) : 0;
    lastSecond = sec;
  }
  return Instant{whole, static_cast<std::int32_t>((t - whole).count()), lastOffset};
}

Instant NextExpiry() { return LocalInstant(system_clock::now() + TokenLifetime); }

utils::Result<std::string> EncodePayload(const Sess& s) {
  utils::Result<std::string> r;
  auto expires = FormatRFC3339(s.Expires);
  if (expires.err) {
    r.err = expires.err;
    return r;
  }
  std::string& out = r.value;
  // An estimate that saves reallocations; escapes may make the text longer and the string then
  // grows.
  out.reserve(64 + s.User_name.size() + expires.value.size() + s.Roles.size() * 16);
  out.append("{\"User_id\":");
  appendInt(out, s.User_id);
  out.append(",\"User_name\":");
  appendString(out, s.User_name);
  out.append(",\"Roles\":");
  // The flag counts only while the list is empty, so roles added later are still written.
  if (s.RolesAbsent && s.Roles.empty()) {
    out.append("null");
  } else {
    out.push_back('[');
    for (std::size_t i = 0; i < s.Roles.size(); ++i) {
      if (i) out.push_back(',');
      appendString(out, s.Roles[i]);
    }
    out.push_back(']');
  }
  // The date text consists of digits, "-", "T", ":", ".", "+" and "Z", none of which needs
  // escaping.
  out.append(",\"Expires\":\"").append(expires.value).append("\"}");
  return r;
}

utils::Error DecodePayload(std::string_view text, Sess& s) {
  PayloadReader reader;
  bool ok = false;
  try {
    // By default the parser also refuses text after the first JSON value.
    ok = json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception& e) {
    return utils::Error(std::string("invalid JSON: ") + e.what());
  }
  if (!ok) return utils::Error(reader.err.empty() ? "invalid JSON" : reader.err);
  if (reader.isNull) return {};
  // The record is changed from here on, after the last point at which a fault is returned.
  if (reader.id) s.User_id = *reader.id;
  if (reader.name) s.User_name = std::move(*reader.name);
  if (reader.roleList) {
    // List and flag are set together, so that [] clears an earlier RolesAbsent and null sets it.
    s.Roles = std::move(*reader.roleList);
    s.RolesAbsent = reader.rolesNull;
  }
  if (reader.expiry) s.Expires = *reader.expiry;
  return {};
}

}  // namespace sess
