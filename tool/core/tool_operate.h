#pragma once

struct GlobalSettings;

// Reads the configuration, runs every transfer and returns the run's result
// code (the process exit code).
int operate(GlobalSettings *global, int argc, char *argv[]);

// The run's result for a command line that parse_args did not accept (or
// that asked for help, version and the like); acts on the requests.
int operate_param_result(GlobalSettings *global, int param_result);

// Whether the default configuration file is read for this command line.
bool operate_reads_default_config(int argc, char *argv[]);
