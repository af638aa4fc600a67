#pragma once

// The calculator's entry: options, environment, inputs; returns the exit status.
int quib_entry(int argc, char **argv);
