// The calendar time of a met record: the century of a two-digit year, the day
// of the year across leap years, and an hour of 24.
#include "output/clock.h"

#include <gtest/gtest.h>

namespace talvern {
namespace {

TEST(MetClock, TwoDigitYearsAndDaysOfTheYear) {
  struct Case {
    int yy, jday, hour, minute;
    const char* iso;
  };
  const Case cases[] = {
      {70, 1, 0, 0, "1970-01-01T00:00:00"},  // 70 and above: 19yy
      {99, 365, 23, 59, "1999-12-31T23:59:00"},
      {0, 1, 0, 0, "2000-01-01T00:00:00"},    // below 70: 20yy
      {5, 274, 0, 0, "2005-10-01T00:00:00"},  // the shipped winter's first record
      {69, 60, 12, 30, "2069-03-01T12:30:00"},
      {4, 60, 0, 0, "2004-02-29T00:00:00"},  // leap year
      {4, 366, 0, 0, "2004-12-31T00:00:00"},
      {5, 365, 24, 0, "2006-01-01T00:00:00"},  // hour 24: midnight of the next day
      {2005, 1, 0, 0, "2005-01-01T00:00:00"},  // a four-digit year as written
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iso8601(met_seconds(c.yy, c.jday, c.hour, c.minute)), c.iso)
        << c.yy << " " << c.jday << " " << c.hour;
  }
  EXPECT_EQ(met_seconds(70, 1, 0, 0), 0);
  EXPECT_EQ(met_seconds(0, 1, 0, 0), 946684800);  // known epoch second of 2000-01-01
  EXPECT_EQ(cf_datetime(met_seconds(6, 181, 23, 0)), "2006-06-30 23:00:00");
}

}  // namespace
}  // namespace talvern
