#pragma once

// Configuration files: the default-file search, the reader that hands each
// line to getparameter like a command-line option, and the line reader that
// header and URL files share.

#include <cstdio>
#include <optional>
#include <string>

#include "core/tool_stages.h"
#include "support/tool_dynbuf.h"

struct GlobalSettings;

// Buffer limits of my_get_line's callers.
constexpr size_t kConfigLineMax = 10485760;
constexpr size_t kHeaderLineMax = 102400;
constexpr size_t kUrlLineMax = 8092;

// Deepest chain of configuration files naming further files.
constexpr int kConfigNestMax = 16;

// The default file name and where it is looked for.
constexpr const char *kConfigFileName = ".vorprc";

// The full path of the first readable `name` in the search list, or none.
// `dotscope` 1 also tries the name without its leading dot in the
// directories that use it (at most one of them).
std::optional<std::string> findfile(const char *name, int dotscope);

// The next line that is neither blank nor a comment, without its line feed
// (a carriage return before it stays). False at the end of the stream, or
// with *error set when the buffer refuses to grow.
bool my_get_line(FILE *fp, DynBuffer *buf, bool *error);

// One configuration line cut into option word and argument.
struct ConfigLine {
  const char *option = nullptr;      // inside the line
  const char *param = nullptr;       // inside the line or *quoted; null when none
  bool unquoted_whitespace = false;  // more text after an unquoted argument
};
// Cuts `line` in place; a quoted argument is copied into *quoted.
ConfigLine split_config_line(char *line, std::string *quoted);

// int parseconfig(const char *filename, GlobalSettings *global): see
// core/tool_stages.h.
