// libvorp: percent-encoding of URL text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Percent-encodes every byte except the unreserved A-Z a-z 0-9 - . _ ~ and
// the bytes listed in `keep`; hex digits are upper case.
std::string vorp_escape(std::string_view in, std::string_view keep = {});

// Decodes every %XX with two hex digits; every other byte, including a "%"
// that does not start a valid escape, is copied unchanged.
std::string vorp_unescape(std::string_view in);

// C-style forms for the tool. `length` 0 means up to the terminating NUL.
// Results are released with vorp_free(); null when out of memory.
char *vorp_easy_escape(const char *text, size_t length);
// `out_length` (may be null) receives the decoded length: the text may hold NULs.
char *vorp_easy_unescape(const char *text, size_t length, size_t *out_length);
