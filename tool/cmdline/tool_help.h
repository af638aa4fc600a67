#pragma once

// Built-in help, the version screen and the crypto engine list.

#include <cstddef>
#include <cstdint>
#include <cstdio>

// `subject` null or empty for the short usage screen.
void tool_help(const char *subject);
void tool_version_info();
int tool_list_engines();

// The screens laid out for a given width, for callers that pick the streams.
void help_print(FILE *out, FILE *errors, const char *subject, size_t cols);
void help_print_rows(FILE *out, uint32_t mask, size_t cols);
// The version screen for given versions and name lists (null-terminated).
void version_print(FILE *out, FILE *errors, const char *tool_version, const char *triple,
                   const char *lib_version, const char *const *protos, const char *const *features);
