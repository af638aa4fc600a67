/*
 * Holds the option flags and feeds the scanner its inputs one after another: the queued files in
 * order, then standard input once. open_next_input loads the math library before the first input
 * when asked, opens the next source and gives it to the scanner through switch_input, which also
 * marks the first input as past. The same state decides the name input_name gives for messages.
 * The rest prints the version, banner and warranty texts and ends the program on an interrupt.
 */
#include "main/front.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "compile/scanner.h"
#include "exec/mathlib.h"
#include "main/quib_entry.h"
#include "main/version.h"

#ifdef QUIB_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif

bool opt_compile = false;
bool opt_interactive = false;
bool opt_mathlib = false;
bool opt_quiet = false;
bool opt_standard = false;
bool opt_warn = false;

std::deque<std::string> file_queue;

namespace {

std::string current_file_name;
bool reading_stdin = false;
bool first_input = true;

#ifdef QUIB_HAVE_READLINE
// Whole edited lines, handed over in pieces no larger than the request.
struct EditorInput : ScanInput {
  ~EditorInput() override { std::free(line_); }
  // Returns 0 at end of input. A line longer than max goes out over several calls: "12+3" is 5
  // bytes with its newline, so with max 4 one call returns "12+3" and the next the newline alone.
  long read(char *buf, size_t max) override {
    if (line_ == nullptr || pos_ >= len_) {
      std::free(line_);
      line_ = readline("");
      pos_ = len_ = 0;
      if (line_ == nullptr) return 0;
      if (line_[0] != '\0') add_history(line_);
      len_ = std::strlen(line_);
      line_[len_++] = '\n';  // in place of the terminating zero
      std::fflush(stdout);
    }
    size_t n = std::min(max, len_ - pos_);
    std::memcpy(buf, line_ + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  char *line_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
};
#endif

void switch_input(std::unique_ptr<ScanInput> input) {
  main_scanner().set_input(std::move(input));
  first_input = false;
}

constexpr const char *kWarrantyNotice =
    "This is free software with ABSOLUTELY NO WARRANTY.\n"
    "For details type `warranty'.\n";

constexpr const char *kWarrantyText =
    "    This program is free software; you may redistribute it and/or\n"
    "    modify it under the terms under which it was given to you.\n"
    "\n"
    "    It is distributed in the hope that it will be useful, but WITHOUT\n"
    "    ANY WARRANTY; without even the implied warranty of MERCHANTABILITY\n"
    "    or FITNESS FOR A PARTICULAR PURPOSE. The whole risk as to the\n"
    "    quality and performance of the program is with you.\n";

}  // namespace

const char *input_name() { return reading_stdin ? "(standard_in)" : current_file_name.c_str(); }

Scanner &main_scanner() {
  static Scanner scanner;
  return scanner;
}

bool open_next_input() {
  // Only an input actually opened restarts the count: an error found at the
  // very end keeps the line it is on.
  if (reading_stdin) return false;
  line_number = 1;
  if (opt_mathlib && first_input) load_math_library();
  if (!file_queue.empty()) {
    const std::string &name = file_queue.front();
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "File %s is unavailable.\n", name.c_str());
      std::exit(1);
    }
    switch_input(std::make_unique<FdInput>(fd, true));
    // name refers to the queue's front element, so it must be copied before pop_front destroys it.
    current_file_name = name;
    file_queue.pop_front();
    return true;
  }
#ifdef QUIB_HAVE_READLINE
  if (opt_interactive) {
    switch_input(std::make_unique<EditorInput>());
  } else {
    switch_input(std::make_unique<FdInput>(0, false));
  }
#else
  switch_input(std::make_unique<FdInput>(0, false));
#endif
  reading_stdin = true;
  return true;
}

// Clears only the state that picks the next input; the option flags, line_number and the scanner's
// present input stay as they are.
void reset_inputs() {
  file_queue.clear();
  current_file_name.clear();
  reading_stdin = false;
  first_input = true;
}

void print_version() { std::printf("%s %s\n%s\n", kQuibName, kQuibVersion, kQuibVersionLine2); }

void print_banner() {
  if (!opt_interactive || opt_quiet) return;
  print_version();
  std::fputs(kWarrantyNotice, stdout);
}

void print_warranty() {
  std::printf("\n%s", "");
  print_version();
  std::fputs(kWarrantyText, stdout);
}

// A signal can arrive in the middle of a stdio call, so only write and _exit are used, which are
// async-signal-safe. _exit also skips the atexit handlers and does not flush stdio buffers.
void exit_on_interrupt(int) {
  static const char kMessage[] = "\n(interrupt) Exiting quib.\n";
  ssize_t ignored = write(1, kMessage, sizeof kMessage - 1);
  (void)ignored;
  _exit(0);
}
