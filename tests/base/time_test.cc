/*
 * Checks the two text forms of a time, RFC 3339 and the HTTP date, both when written and when
 * parsed back.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vantry {
namespace {

TEST(TimeTest, FormatsWithNeededFractionAndOffset) {
  struct Case {
    Time t;
    const char* want;
  };
  // The fraction drops its trailing zeros, so 100 nanoseconds give .0000001. Nanoseconds count
  // forward from the second even before 1970: -1 with 999999999 is one nanosecond before the
  // epoch. The offset is in seconds, and -19800 moves midnight UTC to 18:30 the day before.
  const Case cases[] = {
      {Time(), "0001-01-01T00:00:00Z"},
      {Time::FromUnixUTC(0), "1970-01-01T00:00:00Z"},
      {Time::FromUnixUTC(951782400), "2000-02-29T00:00:00Z"},
      {Time::FromUnixUTC(1, 100), "1970-01-01T00:00:01.0000001Z"},
      {Time::FromUnixUTC(-1, 999999999), "1969-12-31T23:59:59.999999999Z"},
      {Time::FromUnixUTC(0).In(-(5 * 3600 + 30 * 60)), "1969-12-31T18:30:00-05:30"},
      {Time::FromUnixUTC(253402300799), "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.FormatRFC3339(), c.want);
  }
}

TEST(TimeTest, ParsesWhatItWritesAndRefusesTheRest) {
  const char* good[] = {"0001-01-01T00:00:00Z", "2024-02-29T23:59:59.123456789+14:00",
                        "1969-12-31T18:30:00-05:30", "2023-11-15T00:13:20.5+02:00"};
  for (const char* g : good) {
    SCOPED_TRACE(g);
    Result<Time> t = Time::ParseRFC3339(g);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t->FormatRFC3339(), g);
  }
  EXPECT_TRUE(Time::ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  // 2023 has no February 29, hour 24 is refused, and a zone is required, with a colon in its
  // offset.
  const char* bad[] = {"",
                       "2023-02-29T00:00:00Z",
                       "2023-01-01 00:00:00Z",
                       "2023-01-01T24:00:00Z",
                       "2023-01-01T00:00:00",
                       "2023-01-01T00:00:00.Z",
                       "2023-01-01T00:00:00+0100",
                       "2023-01-01T00:00:00Zjunk"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(Time::ParseRFC3339(b).ok());
  }
}

TEST(HTTPDateTest, FormatsAndParses) {
  struct Case {
    int64_t seconds;
    std::string_view text;
  };
  const Case cases[] = {
      {1514391590, "Wed, 27 Dec 2017 16:19:50 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},  // beyond a 32-bit time
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatHTTPDate(c.seconds), c.text);
    // -1 is a real time here, so a failed parse is nullopt and not a special number.
    EXPECT_EQ(ParseHTTPDate(c.text), c.seconds);
  }
  // The two obsolete forms that clients may still send.
  EXPECT_EQ(ParseHTTPDate("Wednesday, 27-Dec-17 16:19:50 GMT"), 1514391590);
  // This form has no zone and is read as GMT; the one above has a two-digit year, 17, taken as
  // 2017.
  EXPECT_EQ(ParseHTTPDate("Wed Dec 27 16:19:50 2017"), 1514391590);
  EXPECT_EQ(ParseHTTPDate("27 Dec 2017"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate("Wed, 27 Dec 2017 16:19:50 GMT junk"), std::nullopt);
}

}  // namespace
}  // namespace vantry
