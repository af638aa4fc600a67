// Small cache files (HSTS, alt-svc, cookies): read whole, replaced
// atomically, and for the line formats, split into lines of blank-separated
// fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorp::util {

// Reads the file into `text`; 0 or an errno value (EFBIG past `max`).
int read_small_file(const std::string &path, size_t max, std::string *text);

// Writes `text` to a temporary file beside `path` and renames it over
// `path`, so readers never see half a file. 0 or an errno value.
int replace_file(const std::string &path, const std::string &text);

// Calls `line(text)` for every line that holds something: CR LF or LF
// endings, leading blanks dropped, blank lines and "#" comments skipped.
template <class F>
void for_each_line(std::string_view text, F &&line) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    size_t start = l.find_first_not_of(" \t");
    if (start == std::string_view::npos || l[start] == '#') continue;
    line(l.substr(start));
  }
}

// Splits `line` at runs of blanks into at most `max` fields; the count, or
// max + 1 when there are more.
size_t split_fields(std::string_view line, std::string_view *fields, size_t max);

}  // namespace vorp::util
