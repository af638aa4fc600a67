#pragma once

// The program's entry: makes the process fit to run, runs the command line
// and returns the exit code.
int tool_entry(int argc, char **argv);

// A closed 0, 1 or 2 would be taken by the next file the tool opens, and
// output meant for the terminal would land in it: fills every hole with a
// pipe end. False when no pipe can be made.
bool tool_repair_std_fds();
