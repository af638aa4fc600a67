// libvorp: HTTP dates.
#pragma once

#include <cstdint>
#include <string>

// Reads a date in any of the HTTP forms (RFC 1123 "Sun, 06 Nov 1994 08:49:37
// GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT", asctime "Sun Nov  6
// 08:49:37 1994") and the lenient variants tools accept: any order of the
// fields, full or short names, no weekday, no time, a numeric zone "+0100",
// a zone name, or a compact "19941106". A missing zone means UTC.
// Returns seconds since 1970-01-01 00:00:00 UTC (64-bit, so dates after 2038
// work on 32-bit machines), or -1 when the text is not a date.
int64_t vorp_getdate(const char *text);

// The RFC 1123 form of a time, as If-Modified-Since and friends want it.
std::string vorp_http_date(int64_t seconds);
