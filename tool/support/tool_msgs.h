#pragma once

// Diagnostics of the tool: notes, warnings and errors with their prefixes,
// wrapped to the terminal width and subject to --silent; and the usage hint.

#include <cstdint>
#include <cstdio>

// Where every diagnostic goes; standard error unless --stderr moved it.
extern FILE *tool_stderr;

// The run-wide settings that decide whether a message is shown. The tool's
// GlobalSettings extends this record, so a GlobalSettings pointer is accepted
// wherever one of these is asked for.
struct MessageSettings {
  int32_t trace_type = 0;  // 0 when no trace or verbose output is active
  bool show_error : 1 = false;
  bool silent : 1 = false;
};

void tool_init_stderr();
// --stderr: "-" means standard output; a null name does nothing.
void tool_set_stderr_file(MessageSettings *global, const char *name);

// Terminal width: COLUMNS when it is 21 or more, else the terminal's own
// width, else 79.
int get_terminal_columns();

// Callers give the text without a trailing newline.
void notef(const MessageSettings *global, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void warnf(const MessageSettings *global, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void errorf(const MessageSettings *global, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// "vorp: " + text (when fmt is not null), then the line pointing to --help.
// Neither wrapped nor silenced.
void helpf(FILE *errors, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
