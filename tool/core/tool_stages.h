#pragma once

// Stages of the run that operate calls and that live in their own modules:
// the configuration file reader, per-section preparation, the drivers and
// the variable store.

#include <cstddef>

struct GlobalSettings;
struct ToolConfig;
struct ToolShare;

// Reads a configuration file into global->last_config; a null name reads the
// default file. 0, 1 when the file cannot be found or read, or the
// ParamResult of the first failing line.
int parseconfig(const char *filename, GlobalSettings *global);

// Completes a section after all options are read (JSON headers, prompted
// passwords, default user agent); `index` counts from 0. 0 or 27.
int get_args(ToolConfig *config, size_t index);

// Run every transfer one after another, or up to parallel_max at once.
int serial_transfers(GlobalSettings *global, ToolShare *share);
int parallel_transfers(GlobalSettings *global, ToolShare *share);

// Releases every --variable definition.
void varcleanup(GlobalSettings *global);
