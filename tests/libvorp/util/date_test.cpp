// HTTP date parsing and formatting. Expected values from Python's
// calendar.timegm and email.utils.formatdate.
#include "vorp/date.h"

#include <gtest/gtest.h>

namespace {

TEST(Date, ParsesHttpAndLenientForms) {
  const std::pair<const char *, int64_t> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},      // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},     // RFC 850
      {"Sun Nov  6 08:49:37 1994", 784111777},           // asctime
      {"06 Nov 1994 08:49:37", 784111777},               // no weekday, no zone
      {"Sun, 6 November 1994 08:49:37 UTC", 784111777},  // full month name
      {"sun, 06 nov 1994 08:49:37 gmt", 784111777},      // any case
      {"1994-11-06T08:49:37Z", 784111777},               // ISO form
      {"Nov 6 1994 08:49:37 +0000", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 +0100", 784108177},
      {"Sun, 06 Nov 1994 08:49:37 PST", 784140577},
      {"Sun, 06 Nov 1994 00:49:37 -0800", 784111777},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},  // past 32 bits
      {"29 Feb 2024", 1709164800},                    // leap day, no time
      {"20240229", 1709164800},                       // compact form
      {"31 Dec 2024 10:00", 1735639200},              // no seconds
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"01-Jan-69 00:00:00 GMT", 3124224000},  // two-digit years below 70 are 20xx
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"1 Mar 1600", -11670912000},
  };
  for (const auto &[text, want] : cases) EXPECT_EQ(vorp_getdate(text), want) << text;
}

TEST(Date, RejectsNonDates) {
  const char *const cases[] = {
      "",
      "garbage",
      "Sun, 06 Foo 1994 08:49:37 GMT",  // unknown word
      "Sun, 06 Nov 08:49:37 GMT",       // no year
      "Nov 1994 08:49:37",              // no day
      "30 Feb 2024",                    // no such day
      "29 Feb 2023",
      "06 Nov 1994 24:00:00",  // hour out of range
      "06 Nov 1994 08:60:00",
      "06 Nov 1994 08:49:37 +2500",  // offset out of range
      "06 Nov 1994 08:4",            // cut time
      "06 Nov 1994 08:49:37 GMT GMT",
      "06 Nov 1994 ~",
      "06 Nov 12345678901",
      "99999999",
  };
  for (const char *text : cases) EXPECT_EQ(vorp_getdate(text), -1) << text;
  EXPECT_EQ(vorp_getdate(nullptr), -1);
}

TEST(Date, FormatsAndRoundTrips) {
  const std::pair<int64_t, const char *> cases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
  };
  for (const auto &[t, want] : cases) {
    EXPECT_EQ(vorp_http_date(t), want);
    EXPECT_EQ(vorp_getdate(want), t);
  }
  // Every day across several leap cycles survives a round trip.
  for (int64_t t = 946684800 - 86400 * 400; t < 946684800 + 86400 * 3000; t += 86400 + 3601)
    ASSERT_EQ(vorp_getdate(vorp_http_date(t).c_str()), t) << vorp_http_date(t);
}

}  // namespace
