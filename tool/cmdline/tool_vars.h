#pragma once

// --variable definitions and the {{name}} expansion of options given with the
// expand- prefix.

#include <cstddef>
#include <string>

#include "support/tool_dynbuf.h"

struct GlobalSettings;

// One definition; the list in GlobalSettings::variables is newest first, so
// the latest definition of a name is found first.
struct VariableEntry {
  VariableEntry *next = nullptr;  // older entry
  std::string content;            // the value; may hold NUL bytes
  std::string name;               // 1 to 127 of [A-Za-z0-9_]
};

constexpr size_t kVarNameMax = 127;
constexpr size_t kVarExpandMax = 10000000;

// Parses a --variable argument: [%]name[[first-[last]]](=text|@file).
// Returns a ParamResult.
int setvariable(GlobalSettings *global, const char *input);

// Expands the {{name[:func...]}} references of `line` into `out`. On success
// *replaced tells whether `out` holds the result; when false the caller keeps
// `line` and `out` is empty. Returns a ParamResult.
int varexpand(GlobalSettings *global, const char *line, DynBuffer *out, bool *replaced);

// Releases every definition.
void varcleanup(GlobalSettings *global);
