#pragma once

// JSON output of the write-out: the %{json} and %{header_json} objects and
// the string quoting that variable expansion shares.

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "report/tool_writeout.h"
#include "support/tool_dynbuf.h"

// Appends the JSON-escaped form of the text, without quotes, to `out`;
// `lowercase` folds A-Z. The buffer's result code.
int jsonquoted(const char *text, size_t len, DynBuffer *out, bool lowercase);

// Prints the text as a quoted JSON string; prints nothing and returns false
// when the quoted text would be too long.
bool jsonWriteString(FILE *stream, const char *text, bool lowercase);

// The %{json} object: every variable with a writer, then vorp_version.
void ourWriteOutJSON(FILE *stream, const WriteOutVar *table, size_t count,
                     const WriteOutTransfer &xfer, int result);

// Response headers of the last request, in order, as (name, value).
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;
HeaderPairs response_headers(VorpEasy *handle);

// The %{header_json} object: each name (lower case) once, with all its values.
void header_json_print(FILE *stream, const HeaderPairs &headers);
void headerJSON(FILE *stream, const WriteOutTransfer &xfer);
