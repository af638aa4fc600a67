// Small cache files: read whole, replaced atomically.
#pragma once

#include <cstddef>
#include <string>

namespace vorp::hsts {

// Reads the file into `text`; 0 or an errno value (EFBIG past `max`).
int read_small_file(const std::string &path, size_t max, std::string *text);

// Writes `text` to a temporary file beside `path` and renames it over
// `path`, so readers never see half a file. 0 or an errno value.
int replace_file(const std::string &path, const std::string &text);

}  // namespace vorp::hsts
