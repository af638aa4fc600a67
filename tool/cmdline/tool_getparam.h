#pragma once

// Result codes of option handling and of the argument value parsers, and the
// walk over the command line.

#include <cstdint>

struct GlobalSettings;
struct ToolConfig;

enum ParamResult : int {
  PARAM_OK = 0,
  PARAM_UNKNOWN_OPTION = 2,
  PARAM_MISSING_ARGUMENT = 3,
  PARAM_BAD_USE = 4,
  PARAM_HELP_SHOWN = 5,      // request: ends the run with 0
  PARAM_MANUAL_WANTED = 6,   // request
  PARAM_VERSION_WANTED = 7,  // request
  PARAM_ENGINES_WANTED = 8,  // request
  PARAM_CA_DUMP_WANTED = 9,  // request
  PARAM_TRAILING_GARBAGE = 10,
  PARAM_NOT_A_NUMBER = 11,
  PARAM_NEGATIVE_NUMBER = 12,
  PARAM_NOT_SUPPORTED = 13,  // the library lacks the feature
  PARAM_UNKNOWN_PROTOCOL = 14,
  PARAM_OUT_OF_MEMORY = 15,
  PARAM_NEXT_SECTION = 16,  // --next; handled by parse_args
  PARAM_NO_NEGATION = 17,   // --no- on a non-boolean option
  PARAM_NUMBER_TOO_LARGE = 18,
  PARAM_RESUME_WITH_HEADER_NAME = 19,
  PARAM_READ_FAILED = 20,
  PARAM_EXPAND_FAILED = 21,
  PARAM_BLANK_ARGUMENT = 22,
  PARAM_VARIABLE_SYNTAX = 23,
  PARAM_NOT_BUILT = 24,  // the option's handler is not part of this build yet
};

// Options handled within the current getparameter call (each letter of a
// cluster counts); --verbose reads it.
extern int options_in_argument;

// One option word ("-sS", "--name", "--no-name", "--expand-name", or a bare
// name from a configuration file) with the word after it as possible
// argument; *usedarg tells whether that word was taken.
ParamResult getparameter(const char *flag, const char *nextarg, bool *usedarg, ToolConfig *config);

// The text shown for a failure code.
const char *param2text(int code);

// Walks argv[1..argc-1]; URLs and options go to the sections of `global`.
ParamResult parse_args(GlobalSettings *global, int argc, char *argv[]);
