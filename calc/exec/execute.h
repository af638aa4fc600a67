#pragma once

// The stack machine that runs stored code, and its run-time messages.

#include <csignal>

// Set by the interrupt signal during execution in interactive mode.
extern volatile std::sig_atomic_t interrupted;

// When not 0, a run stops after this many instructions (bounds fuzzing runs).
extern unsigned long execute_step_limit;

// When set, every instruction runs through the byte-reading reference path:
// no fused instructions and no fast paths (differential tests compare both).
extern bool execute_reference_path;

// Points the number library's run-time messages at runtime_error/runtime_warning.
void install_number_hooks();

// Runs the main program (function 0) from its first byte.
void execute();

// "Runtime error (func=%s, adr=%d): " + message + newline on stderr; fails the run.
void runtime_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "Runtime warning (func=%s, adr=%d): " + message + newline on stderr.
void runtime_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output. Output that could not be written is reported
// once on standard error and ends the program with status 1: later output
// would be lost the same way.
void flush_output();

// Whether the current (or last) run stopped on a run-time error.
bool execution_failed();

// The six lines printed by the `limits` keyword.
void print_limits();
