/*
 * Pins the date formatter and parser to fixed instants, then checks them against each other.
 * Malformed text has to give no value. The round trip at the end proves agreement only, so the
 * fixed tables are what tie both functions to real dates.
 */
#include "varn/httpdate.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},   // leap day of a century leap year
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},  // 2100 is not a leap year
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},  // past 32-bit seconds
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},   // the last four-digit year
      {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},  // then the year takes five digits
  };
  for (const Case& c : cases) EXPECT_EQ(formatHttpDate(c.t), c.text) << c.t;
}

TEST(HttpDate, ParsesTheThreeForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    auto t = parseHttpDate(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(*t, 784111777) << text;
  }
  // A two-digit year needs a century: 94 above means 1994, while 31 here means 2031.
  EXPECT_EQ(parseHttpDate("Wednesday, 01-Jan-31 00:00:00 GMT"), 1924992000);  // 2031
}

// 30 Feb 2023 would roll over to 2 March, which is a Thursday, so a weekday check alone can't
// catch that row.
TEST(HttpDate, RejectsMalformedDates) {
  for (const char* text : {
           "",
           "Sun, 06 Nov 1994 08:49:37",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Mon, 06 Nov 1994 08:49:37 GMT",  // wrong weekday
           "Sun, 6 Nov 1994 08:49:37 GMT",   // one-digit day
           "Sun, 06 nov 1994 08:49:37 GMT",  // month names are case-sensitive
           "Sun, 06 Nox 1994 08:49:37 GMT",
           "Thu, 30 Feb 2023 00:00:00 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49:37 GMT ",
           " Sun, 06 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 94 08:49:37 GMT",
           "1994-11-06T08:49:37Z",
           "Sun Nov 6 08:49:37 1994",
       })
    EXPECT_FALSE(parseHttpDate(text).has_value()) << '"' << text << '"';
}

TEST(HttpDate, RoundTrips) {
  // The step is 3196776 seconds, 24 short of 37 days, so successive samples change date, weekday
  // and time of day. The range runs into 2128, past the missing leap day of 2100.
  for (std::int64_t t = 0; t < 5000000000LL; t += 86399 * 37 + 13) {
    auto back = parseHttpDate(formatHttpDate(t));
    ASSERT_TRUE(back.has_value()) << t;
    ASSERT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace varn
