// HTTP date parsing and formatting, with its own calendar arithmetic so that
// a 32-bit time_t on the target cannot truncate it.
#include "vorp/date.h"

#include <cstring>
#include <string_view>

#include "util/ascii.h"
#include "vorp/strutil.h"

namespace {

// In calendar order, since vorp_getdate takes the index plus one as the month number.
const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};
const char *const kMonthNames[] = {"january",   "february", "march",    "april",
                                   "may",       "june",     "july",     "august",
                                   "september", "october",  "november", "december"};
const char *const kDays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
const char *const kDayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};

struct Zone {
  const char *name;
  int minutes;  // east of UTC
};
// Minutes rather than hours, so that half-hour offsets fit: "ist" at 330 is 5:30 ahead of UTC.
const Zone kZones[] = {
    {"gmt", 0},    {"utc", 0},    {"ut", 0},     {"z", 0},      {"wet", 0},     {"bst", 60},
    {"cet", 60},   {"met", 60},   {"mewt", 60},  {"mest", 120}, {"cest", 120},  {"eet", 120},
    {"msk", 180},  {"ist", 330},  {"jst", 540},  {"aest", 600}, {"nzst", 720},  {"nzdt", 780},
    {"ast", -240}, {"adt", -180}, {"est", -300}, {"edt", -240}, {"cst", -360},  {"cdt", -300},
    {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}, {"akst", -540}, {"akdt", -480},
    {"hst", -600},
};

using vorp::ascii::is_alpha;
using vorp::ascii::is_digit;

int find_word(std::string_view w, const char *const *list, int n) {
  for (int i = 0; i < n; ++i)
    if (vorp_strequal(w, list[i])) return i;
  return -1;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end, so January and February
  // belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates toward zero, so negative years are
  // shifted by 399 first to round down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here; for it the unsigned sum 3 + -3 wraps to 0. The 153-based formula gives
  // the days before each month: 0, 31, 61 and so on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 and
  // doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, with the same March-based years and 400-year eras.
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters only on the era's final
  // day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; vorp_getdate checks that before calling.
int month_days(int64_t y, int m) {
  static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kLen[m - 1];
}

}  // namespace

// Scans the text once, left to right, putting each word or number into a slot that is still open,
// so the order of the parts is largely free. The result is seconds since 1970-01-01 UTC; null,
// unknown words, surplus parts or an impossible date give -1.
int64_t vorp_getdate(const char *text) {
  if (!text) return -1;
  std::string_view s(text);
  int wday = -1, mon = -1, mday = -1, hour = -1, min = -1, sec = -1;
  int64_t year = -1;
  int zone = 0;
  bool zone_set = false;
  bool numeric_zone = false;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (is_alpha(c)) {
      size_t j = i;
      while (j < s.size() && is_alpha(s[j])) ++j;
      std::string_view w = s.substr(i, j - i);
      i = j;
      // The "T" between an ISO date and its time.
      if (w.size() == 1 && (w[0] == 'T' || w[0] == 't') && i < s.size() && is_digit(s[i])) continue;
      int k;
      // Weekday, month and zone are tried in that order. The weekday is only noted, not compared
      // with the date.
      if (wday < 0 &&
          ((k = find_word(w, kDays, 7)) >= 0 || (k = find_word(w, kDayNames, 7)) >= 0)) {
        wday = k;
      } else if (mon < 0 && ((k = find_word(w, kMonths, 12)) >= 0 ||
                             (k = find_word(w, kMonthNames, 12)) >= 0)) {
        mon = k + 1;
      } else if (!zone_set) {
        bool found = false;
        for (const Zone &z : kZones) {
          if (vorp_strequal(w, z.name)) {
            zone = z.minutes;
            found = true;
            break;
          }
        }
        if (!found) return -1;
        zone_set = true;
      } else {
        return -1;
      }
      continue;
    }
    // A sign with four digits after the time is a zone offset; any other
    // sign is a separator (as in "06-Nov-94").
    if ((c == '+' || c == '-') && hour >= 0 && !numeric_zone && i + 4 < s.size() &&
        is_digit(s[i + 1]) && is_digit(s[i + 2]) && is_digit(s[i + 3]) && is_digit(s[i + 4]) &&
        (i + 5 == s.size() || !is_digit(s[i + 5]))) {
      int hh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
      int mm = (s[i + 3] - '0') * 10 + (s[i + 4] - '0');
      if (hh > 14 || mm > 59) return -1;
      // A numeric offset overrides a zone name read earlier: "GMT+0200" after a time ends with
      // 120. The reverse order fails, since a name is refused once zone_set holds.
      zone = (c == '+' ? 1 : -1) * (hh * 60 + mm);
      zone_set = numeric_zone = true;
      i += 5;
      continue;
    }
    if (is_digit(c)) {
      size_t j = i;
      while (j < s.size() && is_digit(s[j])) ++j;
      std::string_view num = s.substr(i, j - i);
      // At most nine digits, so the value fits the int casts below.
      if (num.size() > 9) return -1;
      int64_t v = 0;
      for (char d : num) v = v * 10 + (d - '0');
      if (j < s.size() && s[j] == ':' && hour < 0) {
        // HH:MM[:SS]
        if (num.size() > 2 || j + 2 >= s.size() || !is_digit(s[j + 1]) || !is_digit(s[j + 2]))
          return -1;
        hour = static_cast<int>(v);
        min = (s[j + 1] - '0') * 10 + (s[j + 2] - '0');
        j += 3;
        sec = 0;
        if (j < s.size() && s[j] == ':') {
          if (j + 2 >= s.size() || !is_digit(s[j + 1]) || !is_digit(s[j + 2])) return -1;
          sec = (s[j + 1] - '0') * 10 + (s[j + 2] - '0');
          j += 3;
        }
        if (j < s.size() && is_digit(s[j])) return -1;
        if (hour > 23 || min > 59 || sec > 60) return -1;
        i = j;
        continue;
      }
      // ISO "YYYY-MM-DD".
      if (num.size() == 4 && year < 0 && mon < 0 && mday < 0 && j + 5 < s.size() && s[j] == '-' &&
          is_digit(s[j + 1]) && is_digit(s[j + 2]) && s[j + 3] == '-' && is_digit(s[j + 4]) &&
          is_digit(s[j + 5]) && (j + 6 == s.size() || !is_digit(s[j + 6]))) {
        year = v;
        // Month and day ranges are left to the checks after the loop.
        mon = (s[j + 1] - '0') * 10 + (s[j + 2] - '0');
        mday = (s[j + 4] - '0') * 10 + (s[j + 5] - '0');
        i = j + 6;
        continue;
      }
      // A bare number of one or two digits is taken as the day first and the year next: in
      // "06-Nov-94", 6 fills mday and 94 becomes 1994. Zero cannot be a day, so it goes to the
      // year as 2000.
      i = j;
      if (num.size() == 8 && year < 0 && mon < 0 && mday < 0) {
        // 19941106 splits into 1994, 11 and 6.
        year = v / 10000;
        mon = static_cast<int>(v / 100 % 100);
        mday = static_cast<int>(v % 100);
      } else if (num.size() >= 3 && year < 0) {
        year = v;
      } else if (num.size() <= 2 && mday < 0 && v >= 1) {
        mday = static_cast<int>(v);
      } else if (num.size() <= 2 && year < 0) {
        year = v < 70 ? 2000 + v : 1900 + v;  // two-digit year of RFC 850
      } else {
        return -1;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == ',' || c == '-' || c == '/' || c == '.' || c == '\r' ||
        c == '\n') {
      ++i;
      continue;
    }
    // Also reached by a colon left over after a complete time, as in "10:20:30:40".
    return -1;
  }
  if (year < 0 || mon < 1 || mon > 12 || mday < 1) return -1;
  // 1583 is the first full year of the Gregorian calendar, which the day arithmetic assumes
  // throughout.
  if (year < 1583 || year > 9999) return -1;
  if (mday > month_days(year, mon)) return -1;
  // A date without a time means midnight. The three are set together, so testing hour is enough.
  if (hour < 0) hour = min = sec = 0;
  if (sec == 60) sec = 59;  // a leap second reads as the second before it
  int64_t t = days_from_civil(year, mon, mday) * 86400 + hour * 3600 + min * 60 + sec;
  // Zones count east of UTC, so the offset is subtracted: 08:00 at +0200 is 06:00 UTC, and 12:00
  // at -0500 is 17:00.
  t -= static_cast<int64_t>(zone) * 60;
  return t;
}

// Day 0, 1970-01-01, was a Thursday, so the weekday table starts there and the day count modulo 7
// indexes it.
std::string vorp_http_date(int64_t seconds) {
  static const char *const kDayOut[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char *const kMonOut[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t days = seconds / 86400;
  int64_t rem = seconds % 86400;
  // The remainder takes the sign of `seconds`, so times before 1970 borrow a day: -1 becomes day
  // -1 with 86399 seconds, or 23:59:59 on 31 December 1969.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(days, &y, &m, &d);
  int64_t wd = days % 7;
  // Keeps the index in 0 to 6 before 1970: day -1 becomes 6, a Wednesday.
  if (wd < 0) wd += 7;
  return vorp_format("%s, %02u %s %04lld %02d:%02d:%02d GMT", kDayOut[wd], d, kMonOut[m - 1],
                     static_cast<long long>(y), static_cast<int>(rem / 3600),
                     static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
}
