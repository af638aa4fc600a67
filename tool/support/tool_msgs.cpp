#include "support/tool_msgs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/tool_strparse.h"

FILE *tool_stderr = stderr;

namespace {

constexpr char kNotePrefix[] = "Note: ";
constexpr char kWarnPrefix[] = "Warning: ";
constexpr char kErrorPrefix[] = "vorp: ";

// Prints `text` after `prefix`, broken into lines that fit the terminal;
// every line repeats the prefix.
void print_wrapped(const char *prefix, const char *text) {
  const long width = get_terminal_columns();
  const long prefix_len = static_cast<long>(std::strlen(prefix));
  const long room = width - prefix_len;
  size_t left = std::strlen(text);
  do {
    std::fputs(prefix, tool_stderr);
    if (room <= 0 || left <= static_cast<size_t>(room)) {
      std::fwrite(text, 1, left, tool_stderr);
      std::fputc('\n', tool_stderr);
      break;
    }
    // Break after the last blank that fits; a blank at the very start does
    // not count, so a long word is split hard.
    long cut = room - 1;
    for (long i = cut; i > 0; --i) {
      if (text[i] == ' ' || text[i] == '\t') {
        cut = i;
        break;
      }
    }
    std::fwrite(text, 1, static_cast<size_t>(cut) + 1, tool_stderr);
    std::fputc('\n', tool_stderr);
    text += cut + 1;
    left -= static_cast<size_t>(cut) + 1;
  } while (left);
  std::fflush(tool_stderr);
}

void vmessage(const char *prefix, const char *fmt, va_list ap) {
  char *text = nullptr;
  if (vasprintf(&text, fmt, ap) < 0 || !text) return;  // dropped, as documented
  print_wrapped(prefix, text);
  std::free(text);
}

}  // namespace

void tool_init_stderr() { tool_stderr = stderr; }

int get_terminal_columns() {
  if (const char *env = std::getenv("COLUMNS")) {
    const char *p = env;
    int64_t cols;
    if (!vorpx_str_number(&p, &cols, 10000) && cols >= 21) return static_cast<int>(cols);
  }
  struct winsize ws {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 1 && ws.ws_col < 10000)
    return ws.ws_col;
  return 79;
}

void notef(const MessageSettings *global, const char *fmt, ...) {
  if (!global->trace_type || global->silent) return;
  va_list ap;
  va_start(ap, fmt);
  vmessage(kNotePrefix, fmt, ap);
  va_end(ap);
}

void warnf(const MessageSettings *global, const char *fmt, ...) {
  if (global->silent) return;
  va_list ap;
  va_start(ap, fmt);
  vmessage(kWarnPrefix, fmt, ap);
  va_end(ap);
}

void errorf(const MessageSettings *global, const char *fmt, ...) {
  if (global->silent && !global->show_error) return;
  va_list ap;
  va_start(ap, fmt);
  vmessage(kErrorPrefix, fmt, ap);
  va_end(ap);
}

void helpf(FILE *errors, const char *fmt, ...) {
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs(kErrorPrefix, errors);
    std::vfprintf(errors, fmt, ap);
    std::fputc('\n', errors);
    va_end(ap);
  }
  std::fputs("vorp: try 'vorp --help' for more information\n", errors);
  std::fflush(errors);
}

void tool_set_stderr_file(MessageSettings *global, const char *name) {
  if (!name) return;
  if (std::strcmp(name, "-") == 0) {
    tool_stderr = stdout;
    return;
  }
  // Test-open first, so that a bad name leaves standard error as it was:
  // freopen would have closed it already.
  FILE *probe = std::fopen(name, "w");
  if (!probe) {
    warnf(global, "Failed to open %s", name);
    return;
  }
  std::fclose(probe);
  if (std::freopen(name, "w", stderr)) tool_stderr = stderr;
}
