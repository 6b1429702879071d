/*
 * Converts between seconds since 1970-01-01 UTC and the date text of HTTP headers. Formatting
 * splits the seconds into whole days and a time of day, then turns the days into a calendar date.
 * Parsing tries three layouts in turn with a Scanner and hands the numbers to assemble, which
 * checks the ranges and the weekday. Both directions count in years that begin in March, so that a
 * leap day comes last and does not shift the other months.
 */
#include "varn/httpdate.h"

#include <array>
#include <cstdio>

namespace varn {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before. For 1970-01-01 y becomes 1969, era
  // 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, and taking that off gives
  // day 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of daysFromCivil: day 0 gives era 4, doe 135080, yoe 369 and doy 306, then mp 10,
  // hence day 1 of month 1, and the last line lifts 1969 to 1970.
  z += 719468;
  // Division rounds toward zero, so negative days are shifted first to land in the era below.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table unchecked.
  return m == 2 && isLeap(y) ? 29 : kLen[m - 1];
}

// A small cursor over the date text; every read fails softly so that parsing reads straight.
struct Scanner {
  std::string_view s;
  bool ok = true;

  bool lit(std::string_view want) {
    // A failure sticks: every later lit fails as well, so callers need to look at ok only once, at
    // the end.
    if (!ok || s.substr(0, want.size()) != want) return ok = false;
    s.remove_prefix(want.size());
    return true;
  }
  // Exactly n decimal digits (n == 0: one or more).
  unsigned digits(size_t n) {
    size_t i = 0;
    unsigned v = 0;
    // The cap of nine digits keeps v within 32 bits.
    while (i < s.size() && (n == 0 || i < n) && s[i] >= '0' && s[i] <= '9' && i < 9)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    if (i == 0 || (n != 0 && i != n)) ok = false;
    s.remove_prefix(i);
    return v;
  }
  template <size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    // The first prefix that matches wins, which is sound because no name in a table begins
    // another. "Sunday" does match "Sun", but the ", " expected next then fails and the long form
    // gets its turn.
    for (size_t i = 0; i < N; ++i)
      if (s.substr(0, names[i].size()) == names[i]) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    ok = false;
    return -1;
  }
  void time(unsigned& h, unsigned& mi, unsigned& sec) {
    h = digits(2);
    lit(":");
    mi = digits(2);
    lit(":");
    sec = digits(2);
  }
};

std::optional<std::int64_t> assemble(int weekday, std::int64_t y, int month, unsigned d, unsigned h,
                                     unsigned mi, unsigned sec) {
  // The month is tested first because daysInMonth indexes with it. Second 60 is let through here
  // and folded into 59 below, so 23:59:60 equals 23:59:59.
  if (month < 0 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(month + 1)) || h > 23 ||
      mi > 59 || sec > 60)
    return std::nullopt;
  std::int64_t days = daysFromCivil(y, static_cast<unsigned>(month + 1), d);
  // The weekday must agree with the date, or the text is not a date.
  std::int64_t wd = (days % 7 + 11) % 7;  // 1970-01-01 was a Thursday (4)
  if (weekday != static_cast<int>(wd)) return std::nullopt;
  if (sec == 60) sec = 59;  // a leap second names the last second of its minute
  return days * 86400 + h * 3600 + mi * 60 + sec;
}

}  // namespace

std::string formatHttpDate(std::int64_t t) {
  // Rounds down for times before 1970 so that rem stays within 0 to 86399: t = -1 gives day -1 and
  // rem 86399, which is 23:59:59 on 31 December 1969.
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t rem = t - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  // The remainder keeps the sign of days, so 11 (the Thursday offset 4 plus 7) keeps the sum
  // positive: day -1 gives 10 % 7 = 3, a Wednesday.
  int wd = static_cast<int>((days % 7 + 11) % 7);
  auto h = static_cast<unsigned>(rem / 3600), mi = static_cast<unsigned>(rem / 60 % 60),
       s = static_cast<unsigned>(rem % 60);
  // Only years of four digits fit the fixed 29 bytes below.
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02u:%02u:%02u GMT",
                  std::string(kDays[static_cast<size_t>(wd)]).c_str(), d,
                  std::string(kMonths[m - 1]).c_str(), static_cast<long long>(y), h, mi, s);
    return buf;
  }
  // Every response of a static file carries one (Last-Modified): built by hand, not by printf.
  char buf[29];
  auto two = [&buf](size_t at, unsigned v) {
    buf[at] = static_cast<char>('0' + v / 10);
    buf[at + 1] = static_cast<char>('0' + v % 10);
  };
  std::string_view day = kDays[static_cast<size_t>(wd)], month = kMonths[m - 1];
  auto year = static_cast<unsigned>(y);
  buf[0] = day[0], buf[1] = day[1], buf[2] = day[2], buf[3] = ',', buf[4] = ' ';
  two(5, d);
  buf[7] = ' ', buf[8] = month[0], buf[9] = month[1], buf[10] = month[2], buf[11] = ' ';
  // 1994 is written as 19 and 94, since two handles values up to 99.
  two(12, year / 100);
  two(14, year % 100);
  buf[16] = ' ';
  two(17, h);
  buf[19] = ':';
  two(20, mi);
  buf[22] = ':';
  two(23, s);
  buf[25] = ' ', buf[26] = 'G', buf[27] = 'M', buf[28] = 'T';
  // buf has no terminating NUL, so the length must be passed.
  return std::string(buf, sizeof buf);
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // Shared by all three attempts; each one reads its own values before assemble uses them.
  unsigned d, h, mi, sec;
  // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT" and RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT"
  // differ in the weekday's name, the date's separator and the year's digits.
  auto dated = [&](bool rfc850) -> std::optional<std::int64_t> {
    Scanner c{text};
    int wd = rfc850 ? c.oneOf(kLongDays) : c.oneOf(kDays);
    c.lit(", ");
    d = c.digits(2);
    c.lit(rfc850 ? "-" : " ");
    int mon = c.oneOf(kMonths);
    c.lit(rfc850 ? "-" : " ");
    std::int64_t y = c.digits(rfc850 ? 2 : 4);
    if (rfc850) y += y < 50 ? 2000 : 1900;  // two-digit years within 50 years of 2000
    c.lit(" ");
    c.time(h, mi, sec);
    c.lit(" GMT");
    // Text left over after GMT is refused too.
    if (!c.ok || !c.s.empty()) return std::nullopt;
    return assemble(wd, y, mon, d, h, mi, sec);
  };
  if (auto t = dated(false)) return t;
  if (auto t = dated(true)) return t;
  // asctime: Sun Nov  6 08:49:37 1994
  Scanner c{text};
  int wd = c.oneOf(kDays);
  c.lit(" ");
  int mon = c.oneOf(kMonths);
  c.lit(" ");
  // asctime pads a one-digit day with a second blank: "Nov  6" takes this branch and reads one
  // digit, "Nov 16" reads two.
  if (!c.s.empty() && c.s[0] == ' ') {
    c.s.remove_prefix(1);
    d = c.digits(1);
  } else {
    d = c.digits(2);
  }
  c.lit(" ");
  c.time(h, mi, sec);
  c.lit(" ");
  unsigned y = c.digits(4);
  if (c.ok && c.s.empty()) return assemble(wd, y, mon, d, h, mi, sec);
  return std::nullopt;
}

}  // namespace varn
