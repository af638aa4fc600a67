#include "core/tool_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "cmdline/tool_libinfo.h"
#include "core/tool_cfgable.h"
#include "core/tool_operate.h"
#include "support/tool_msgs.h"
#include "vorp/vorp.h"

namespace {

bool std_fds_open() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1) return false;
  return true;
}

}  // namespace

bool tool_repair_std_fds() {
  // A pipe's read end takes the lowest free number, so each round fills one
  // hole. The write end is closed at once: reading the hole then sees the end
  // of input instead of waiting forever on a writer that is this very
  // process, and writing into it fails instead of filling a pipe nobody reads.
  while (!std_fds_open()) {
    int fds[2];
    if (pipe(fds)) return false;
    close(fds[1]);
  }
  return true;
}

int tool_entry(int argc, char **argv) {
  tool_init_stderr();

  GlobalSettings global;
  global.styled_output = true;
  global.show_error = false;
  global.parallel_max = 50;

  if (!tool_repair_std_fds()) {
    errorf(&global, "out of file descriptors");
    return VORP_FAILED_INIT;
  }

  // Writing into a closed pipe must fail with an error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  global.first_config = global.last_config = config_alloc(&global);
  if (!global.first_config) {
    errorf(&global, "error initializing vorp");
    return VORP_FAILED_INIT;
  }

  int result = vorp_global_init();
  if (result) {
    errorf(&global, "error initializing vorp library");
    config_free(global.last_config);
    return result;
  }
  result = get_libvorp_info();
  if (result) {
    errorf(&global, "error retrieving vorp library information");
    vorp_global_cleanup();
    config_free(global.last_config);
    return result;
  }

  result = operate(&global, argc, argv);

  vorp_global_cleanup();
  global.trace.reset();
  if (global.trace_stream_owned && global.trace_stream) std::fclose(global.trace_stream);
  global.trace_stream = nullptr;
  config_free(global.last_config);
  return result;
}
