#pragma once

// The program's entry: makes the process fit to run, runs the command line
// and returns the exit code.
int tool_entry(int argc, char **argv);
