#pragma once

// Response headers: header dump (-D), entity tag saving (--etag-save), the
// output name from Content-Disposition (-J), the header count of the last
// response and headers shown with the body (-i), styled on a terminal.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

struct HeaderCallbackData;

// The library's header callback; the user pointer is the transfer.
size_t tool_header_cb(char *ptr, size_t size, size_t nmemb, void *userdata);

// Writes the held-back lines to `stream` in order and empties the list.
// 0, or 1 when a write came up short.
int tool_write_headers(HeaderCallbackData *hdrcbdata, FILE *stream);

// The file name of a "Content-disposition:" header line, without any
// directory part; false when the line names none that can be used.
bool parse_cd_filename(std::string_view line, std::string *name);

// The entity tag of an "etag:" header line; false when the line has none.
bool parse_etag(std::string_view line, std::string_view *tag);

// Prints a header line for -i: with `styled`, the name in bold and a
// Location value as a terminal hyperlink resolved against `effective_url`.
void print_header_line(FILE *out, std::string_view line, bool styled, const char *effective_url);
